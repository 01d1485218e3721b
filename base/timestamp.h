#pragma once
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace quelnet {

// "-- dd.mm.yyyy hh:mm:ss.mmm ": the prefix of every report line (local time).
std::string lineTimeStamp(Clock::time_point t = Clock::now());
// The same stamp after another lead, such as "<- " or "-> ".
std::string stampAfter(std::string_view lead, Clock::time_point t = Clock::now());
// "YYYYMMDDhhmmss": the form of every time column the gateway writes.
std::string timeStampText(Clock::time_point t = Clock::now());

}  // namespace quelnet
