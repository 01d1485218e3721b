#pragma once
// Wum devices: the send_wum queue, the periodic status request, the end of
// commands that got no answer, and the reports the devices send. The gateway
// core owns one handler; the send thread runs its step, the receive hand-off
// gives it every Wum telegram.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "telegram/array.h"

#include "gateway/row_lines.h"
#include "telegram/driver_params.h"

namespace quelnet {

class CDoorInfo;
class QuelnetComm;

inline constexpr std::uint8_t kWumKeyStatusRequest = 0x12;
inline constexpr std::uint8_t kWumKeyStatusReport = 0x13;
// The shortest telegram the receive side takes: the header and the two check bytes.
inline constexpr std::size_t kWumMinReceived = 7;

class WumHandler {
public:
    explicit WumHandler(QuelnetComm& gateway) : gw_(gateway) {}

    // One pass for channel kind `channelKind` (send thread); takes the ACK mutex.
    void step(int channelKind);
    // A received Wum telegram as the parser hands it over (the telegram and
    // its two check bytes, which stay part of it); the caller holds the ACK mutex.
    void receive(std::span<const std::uint8_t> telegram, std::string_view sender);

    // The first device whose channel address is `address`; -1 when none.
    int findByChannelAddress(const std::string& address) const;
    int findByAddressNumber(int number) const;  // 0-based address number

    // The status request to one device; true when it was set up.
    bool statusRequest(int index, int channelKind);
    // Answer time-out of one device; `repeatAllowed` false keeps a due repeat
    // for later (a final time-out always runs). True when a repeat was set up.
    bool supervise(int index, int channelKind, bool repeatAllowed);
    // The device's pending telegram was set up here (a send_wum row or the
    // status request) and is still the one it waits with: its time-out is
    // this handler's, and the Qor supervision leaves it alone.
    bool owns(const CDoorInfo& device) const;

private:
    void readQueue();
    void own(const CDoorInfo& device);

    struct Owned {
        int lfnr = 0;
        Array telegram;
    };

    QuelnetComm& gw_;
    // The paced cycles of this handler.
    CycleRecord queueCycle_;
    CycleRecord statusCycle_;
    CycleRecord supervisionCycle_;
    // Lines about send_wum rows, once per row (send thread).
    RowLines rowLines_;
    // Devices whose pending telegram is this handler's (under the ACK mutex).
    std::unordered_map<const CDoorInfo*, Owned> owned_;
};

}  // namespace quelnet
