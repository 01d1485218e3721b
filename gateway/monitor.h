#pragma once
// The telegram monitor: one line per telegram sent or received, naming the
// direction, the device, its channel position or queue row, the telegram
// type in words and the decoded telegram.
#include <string>
#include <string_view>

#include "device/door_info.h"

namespace quelnet {

class DriverParams;

namespace monitor {

// Console colours of monitor lines.
inline constexpr int kColourRequest = 2;
inline constexpr int kColourGrey = 7;
inline constexpr int kColourSent = 10;
inline constexpr int kColourDevice = 15;

// The type name of a telegram by its GK and type byte.
std::string_view typeName(int gk, int ft);

// Whether a line about address number `shown` passes `AddressFilter`.
bool addressPasses(int shown);
// Lines are written only while the parameter `Service` is not 0 (absent counts as on).
bool serviceOn();

// What a device line looks like.
struct DeviceLine {
    std::string_view tag;        // "  db:", " stl:", ... or empty
    bool toDevice = true;        // "An :" or "Von:"
    bool showRepeats = false;    // " Wd%d:" for fewer than 2 repeats left
    bool serialLine = false;     // the device is reached over the open serial line
    bool broadcast = false;      // a received broadcast
};

// The text of a line about device `d` and telegram `t`.
std::string deviceText(const CDoorInfo& d, const CTelegram& t, const DeviceLine& how);
// The text of a line about a received telegram without device.
std::string receivedText(const CTelegram& t);
// The packet statistics text of a channel.
std::string statisticsText(const DriverParams& params, std::string_view driverName);

}  // namespace monitor
}  // namespace quelnet
