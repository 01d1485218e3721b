/*
 * Derives epoch times and the clock-setting text from the same Clock, so both follow one time
 * source.
 */
#include "telegram/time_text.h"

#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "telegram/hex_text.h"

namespace quelnet {

std::uint64_t nowMillis() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    return static_cast<std::uint64_t>(ms);
}

double nowSecondsFraction() {
    const std::uint64_t ms = nowMillis();
    // Whole seconds and the rest are converted apart: 1500 ms gives 1 + 0.5.
    return static_cast<double>(ms / 1000) + static_cast<double>(ms % 1000) / 1000.0;
}

std::string dateTimeText(bool useDaylightSaving, std::string_view dstStartText, std::string_view dstEndText) {
    const std::tm t = Clock::localNow();
    // tm_wday counts Sunday as 0, which becomes 7 here; Monday to Saturday are already 1 to 6.
    const int weekday = t.tm_wday == 0 ? 7 : t.tm_wday;
    char buf[128];
    // tm_mon starts at 0 and tm_year counts from 1900: for 2024, 124 + 1900 - 2000 gives 24.
    std::snprintf(buf, sizeof buf, " %02d %02d %02d %02d %02d %02d %02d", t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday,
                  t.tm_mon + 1, weekday, t.tm_year + 1900 - 2000);
    std::string out = buf;
    if (useDaylightSaving) {
        // Both texts are joined unchanged, so each must bring its own leading blank.
        out.append(dstStartText).append(dstEndText);
    } else {
        out.append(kNoAddressText).append(kNoAddressText);
    }
    return out;
}

}  // namespace quelnet
