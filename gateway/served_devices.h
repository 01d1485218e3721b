#pragma once
// The indices of the devices one protocol handler serves, in table order, so
// that its paced steps walk those instead of every record. Records are only
// appended or all destroyed; a record's kind changes only where the core is
// told of a changed device. The list is brought up to date when it is asked
// for: records appended since are looked at once, changed ones again, and a
// table destroyed since starts the list anew.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace quelnet {

class ServedDevices {
public:
    // Device `index` changed: its kind is looked at again before the next walk.
    void changed(int index) {
        if (index < 0 || index >= known_) return;  // not looked at yet: comes with the new records
        const auto at = static_cast<std::size_t>(index);
        if (marked_[at]) return;
        marked_[at] = 1;
        recheck_.push_back(index);
    }

    // The served devices of a table of `count` records of generation
    // `tableGeneration`; `serves(index)` tells whether the handler serves one.
    template <class Serves>
    const std::vector<int>& list(int count, std::uint64_t tableGeneration, Serves&& serves) {
        if (tableGeneration != generation_ || count < known_) {
            generation_ = tableGeneration;
            known_ = 0;
            served_.clear();
            recheck_.clear();
            marked_.clear();
        }
        for (const int index : recheck_) {
            marked_[static_cast<std::size_t>(index)] = 0;
            ++looks_;
            const auto at = std::lower_bound(served_.begin(), served_.end(), index);
            const bool listed = at != served_.end() && *at == index;
            if (serves(index) && !listed) served_.insert(at, index);
            else if (!serves(index) && listed) served_.erase(at);
        }
        recheck_.clear();
        for (int index = known_; index < count; ++index) {
            ++looks_;
            if (serves(index)) served_.push_back(index);
        }
        known_ = count;
        marked_.resize(static_cast<std::size_t>(count), 0);
        return served_;
    }

    // Records looked at: kinds checked here and visits the handler counts.
    std::uint64_t looks() const { return looks_; }
    void looked() { ++looks_; }

private:
    std::vector<int> served_;
    std::vector<int> recheck_;
    std::vector<char> marked_;
    int known_ = 0;
    std::uint64_t generation_ = 0;
    std::uint64_t looks_ = 0;
};

}  // namespace quelnet
