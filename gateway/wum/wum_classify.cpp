// What a received Wum telegram does: the device is the first one behind the
// datagram's source address; a status report answers a pending information
// row (only while the device waits for it) and releases the status request
// or that row. Pure: the caller applies the result.
#include <string>

#include "gateway/wum/wum_handler.h"
#include "telegram/telegram.h"

namespace quelnet {

WumClass classifyWum(std::span<const std::uint8_t> telegram, std::string_view sender,
                     const WumReceiveContext& context) {
    WumClass c;
    if (telegram.size() < kWumMinReceived) return c;
    c.index = context.findByChannelAddress(std::string(sender));
    if (c.index < 0) {
        c.route = WumRoute::UnknownSender;
        return c;
    }
    if (telegram[4] != kWumKeyStatusReport) {
        c.route = WumRoute::Shown;
        return c;
    }
    c.route = WumRoute::Report;
    const WumPending p = context.pending(c.index);
    c.answersRow = p.waiting && p.lfnr != 0 && p.group == kTypeInfoZ;
    c.releases = c.answersRow || p.key == kWumKeyStatusRequest;
    return c;
}

}  // namespace quelnet
