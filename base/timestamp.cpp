/*
 * Formats local calendar time from Clock::local into fixed-width text, zero-padded so that
 * timeStampText's results sort by time as plain strings.
 */
#include "base/timestamp.h"

#include <cstdio>

namespace quelnet {

std::string lineTimeStamp(Clock::time_point t) { return stampAfter("-- ", t); }

std::string stampAfter(std::string_view lead, Clock::time_point t) {
    const std::tm tm = Clock::local(t);
    // The remainder is negative for times before 1970, hence the + 1000 when printing: -1 ms shows
    // as 999.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%2.2d.%2.2d.%4.4d %2.2d:%2.2d:%2.2d.%3.3d ", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return std::string(lead) + buf;
}

std::string timeStampText(Clock::time_point t) {
    const std::tm tm = Clock::local(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace quelnet
