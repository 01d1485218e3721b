#pragma once
// Wum devices: the send_wum queue, the periodic status request, the end of
// commands that got no answer, and the reports the devices send. The gateway
// core owns one handler; the send thread runs its step, the receive hand-off
// gives it every Wum telegram.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "telegram/array.h"

#include "gateway/row_lines.h"
#include "gateway/served_devices.h"
#include "telegram/driver_params.h"

namespace quelnet {

class CDoorInfo;
class QuelnetComm;

inline constexpr std::uint8_t kWumKeyStatusRequest = 0x12;
inline constexpr std::uint8_t kWumKeyStatusReport = 0x13;
// The shortest telegram the receive side takes: the header and the two check bytes.
inline constexpr std::size_t kWumMinReceived = 7;

// ---- what a received Wum telegram does (no side effects) ----
enum class WumRoute {
    TooShort,       // less than the header and its check: dropped with a line
    UnknownSender,  // no device has the sender's address: shown, logged (7007), dropped
    Report,         // a status report (KEY 0x13) of device `index`: stored
    Shown,          // any other KEY: shown for device `index`, nothing else
};

// The pending request of a device as the receive side sees it.
struct WumPending {
    int group = -1;  // -1: no pending telegram
    int key = -1;
    bool waiting = false;
    int lfnr = 0;
};

struct WumReceiveContext {
    // The first device whose channel address is the text; -1 when none.
    std::function<int(const std::string& address)> findByChannelAddress;
    std::function<WumPending(int index)> pending;
};

struct WumClass {
    WumRoute route = WumRoute::TooShort;
    int index = -1;
    bool answersRow = false;  // the report answers the device's pending information row
    bool releases = false;    // the device stops waiting and its pending telegram is released
};

// `telegram`: as the receive parser hands it over (with its two check bytes);
// `sender`: the datagram's source address.
WumClass classifyWum(std::span<const std::uint8_t> telegram, std::string_view sender,
                     const WumReceiveContext& context);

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

    // Device `index` may have become a Wum device or stopped being one
    // (under the ACK mutex).
    void deviceChanged(int index) { served_.changed(index); }
    // Records the steps have looked at so far (under the ACK mutex).
    std::uint64_t looks() const { return served_.looks(); }

private:
    // The Wum devices of the table, in table order: the only ones a step can
    // set up a status request for or supervise.
    const std::vector<int>& served();
    void readQueue();
    void own(const CDoorInfo& device);
    WumReceiveContext receiveContext();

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
    ServedDevices served_;
};

}  // namespace quelnet
