#pragma once
// A device's "a telegram waits to go out" flag, and the set of the device
// table's indices whose flag is up. The dispatch sweep runs every send round
// (every few milliseconds); with the set it visits only the devices that
// have something to send instead of every record of a large table.
#include <bit>
#include <cstdint>
#include <vector>

namespace quelnet {

// Indices 0 .. size-1 as a bit set: marking is O(1), finding the next marked
// index looks at one word per 64 devices.
class PendingSet {
public:
    void resize(int size) { words_.resize((static_cast<std::size_t>(size) + 63) / 64); }
    void clear() { words_.clear(); }
    void mark(int index, bool up) {
        const auto word = static_cast<std::size_t>(index) / 64;
        if (word >= words_.size()) words_.resize(word + 1);
        const std::uint64_t bit = std::uint64_t{1} << (index % 64);
        if (up) words_[word] |= bit;
        else words_[word] &= ~bit;
    }
    bool marked(int index) const {
        const auto word = static_cast<std::size_t>(index) / 64;
        return word < words_.size() && (words_[word] >> (index % 64) & 1) != 0;
    }
    // The first marked index in [from, end), or `end` when there is none.
    int next(int from, int end) const {
        if (from < 0) from = 0;
        while (from < end) {
            const auto word = static_cast<std::size_t>(from) / 64;
            if (word >= words_.size()) return end;
            const std::uint64_t rest = words_[word] >> (from % 64);
            if (rest != 0) {
                const int found = from + std::countr_zero(rest);
                return found < end ? found : end;
            }
            from = static_cast<int>((word + 1) * 64);
        }
        return end;
    }

private:
    std::vector<std::uint64_t> words_;
};

// Reads and assigns like a bool; once the device table has attached it to
// its set under the record's index, every change is marked there. A copy is
// a plain value, attached to nothing.
class PendingFlag {
public:
    PendingFlag() = default;
    PendingFlag(const PendingFlag& other) : value_(other.value_) {}
    PendingFlag& operator=(const PendingFlag& other) { return *this = static_cast<bool>(other); }
    PendingFlag& operator=(bool up) {
        if (up != value_) {
            value_ = up;
            if (set_) set_->mark(index_, up);
        }
        return *this;
    }
    operator bool() const { return value_; }

    void attach(PendingSet* set, int index) {
        set_ = set;
        index_ = index;
        if (set_) set_->mark(index_, value_);
    }

private:
    bool value_ = false;
    int index_ = 0;
    PendingSet* set_ = nullptr;
};

}  // namespace quelnet
