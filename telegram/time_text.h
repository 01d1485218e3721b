#pragma once
// Time values of the telegram layer, read from quelnet::Clock.
#include <cstdint>
#include <string>
#include <string_view>

namespace quelnet {

// Milliseconds since the epoch.
std::uint64_t nowMillis();
// Seconds since the epoch with millisecond fraction.
double nowSecondsFraction();

// Data of a clock-setting telegram as hex text: " ss mm hh DD MM WD YY" of the
// local time (decimal digits read as hex, i.e. BCD; weekday 1 = Monday ..
// 7 = Sunday; year - 2000) followed by the daylight-saving start and end
// texts, both " 00 00" when the device does not use daylight saving.
std::string dateTimeText(bool useDaylightSaving, std::string_view dstStartText, std::string_view dstEndText);

}  // namespace quelnet
