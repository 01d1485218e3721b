#pragma once
// Lines about a queue row that stays in its queue. A row nobody answers is
// read again on every queue reading (every few milliseconds), so a line
// about it is written once per row, not once per reading.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quelnet {

class RowLines {
public:
    enum What : int {
        EqorRowInQorQueue,
        UnknownGatewayCommand,
        PacketFull,
        EqorShortText,
        EqorUnknownDevice,
        EqorPacketFull,
    };

    // True the first time `what` is asked for row `lfnr` since the row was last seen missing.
    bool first(int lfnr, What what) { return noted_.emplace(lfnr, what).second; }

    // Forgets every row the latest reading (`lfnrs`, in ascending order) did not return.
    void keepOnly(std::span<const int> lfnrs) {
        std::erase_if(noted_, [&](const std::pair<int, int>& n) {
            return !std::binary_search(lfnrs.begin(), lfnrs.end(), n.first);
        });
    }

    std::size_t size() const { return noted_.size(); }

private:
    std::set<std::pair<int, int>> noted_;
};

// A line about a sender (a foreign address sending datagrams) is written at
// most once per sender and minute, however fast it sends.
class SenderLines {
public:
    static constexpr std::int64_t kInterval = 60;  // seconds

    // True when a line about `sender` is due at `now` (seconds); it then counts as written.
    bool due(std::string_view sender, std::int64_t now) {
        if (last_.size() >= kMaxSenders) forgetOlderThan(now - kInterval);
        const auto [it, added] = last_.try_emplace(std::string(sender), now);
        if (added) return true;
        // A clock set back counts as elapsed.
        if (now < it->second || now - it->second >= kInterval) {
            it->second = now;
            return true;
        }
        return false;
    }

private:
    static constexpr std::size_t kMaxSenders = 1024;
    void forgetOlderThan(std::int64_t time) {
        std::erase_if(last_, [&](const auto& e) { return e.second <= time; });
        if (last_.size() >= kMaxSenders) last_.clear();
    }
    std::map<std::string, std::int64_t, std::less<>> last_;
};

}  // namespace quelnet
