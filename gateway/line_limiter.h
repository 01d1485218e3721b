#pragma once
// Lines about received data that the gateway cannot use (a wrong check, an
// unknown sender, a frame too long) come as fast as a sender can send them.
// Each kind gets at most `perSecond` lines a second; the rest of that second
// is counted, and the first line of a later second says how many were left
// out. Time is the gateway's clock, so tests step it.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace quelnet {

class LineLimiter {
public:
    explicit LineLimiter(int perSecond = 10) : perSecond_(perSecond) {}

    // Whether a line of `kind` may be written now; `skipped` gets the count of
    // lines of that kind left out since the last one written (0 when none).
    bool allow(std::string_view kind, std::uint64_t& skipped) {
        std::lock_guard g(mutex_);
        Window& w = windows_[std::string(kind)];
        const std::int64_t now = Clock::seconds();
        if (now != w.second) {
            w.second = now;
            w.written = 0;
        }
        skipped = 0;
        if (w.written >= perSecond_) {
            ++w.skipped;
            return false;
        }
        ++w.written;
        skipped = w.skipped;
        w.skipped = 0;
        return true;
    }

private:
    struct Window {
        std::int64_t second = -1;
        int written = 0;
        std::uint64_t skipped = 0;
    };
    const int perSecond_;
    std::mutex mutex_;
    std::map<std::string, Window> windows_;
};

}  // namespace quelnet
