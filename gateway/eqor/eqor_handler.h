#pragma once
// EQor devices: the e_send queue, the answer time-outs and repeats, the
// paced status requests, and the handling of the telegrams the devices send
// back. The gateway core owns one handler; the send thread runs its step,
// the receive hand-off gives it every EQor telegram.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/row_lines.h"
#include "gateway/served_devices.h"
#include "telegram/driver_params.h"

namespace quelnet {

class CDoorInfo;
class CTelegram;
class QuelnetComm;

// ---- what a received EQor telegram is (no side effects) ----
enum class EqorRoute {
    TooShort,          // less than a header: dropped with a line
    Monitored,         // between others, from a known device: "--- MONITORED ---" line
    OthersUnknown,     // between others, from an unknown device: nothing
    BroadcastIgnored,  // a broadcast 's' while BROADCAST_SAFE is 0
    BroadcastShown,    // a broadcast not handled, from an unknown device: "--- BROADCAST ---" line
    BroadcastKnown,    // a broadcast not handled, from a known device: nothing
    GkOne,             // GK 1 (a gateway's own telegram): not handled
    Monitoring,        // for this gateway from an unknown device: "--- MONITORING ---" line
    UnknownBroadcast,  // a handled broadcast from an unknown device: nothing
    ForeignSender,     // the device is a LAN device and the datagram came from another address
    Handle,            // handled for device `index`
};

struct EqorReceiveContext {
    std::string pcUid = " 00 00 00 01";  // setting PC_UID
    int broadcastSafe = 0;
    int broadcastEnabled = 0;
    bool channelUsed = true;
    // Device index by CPU id text and sub-device number; -1 when none.
    std::function<int(const std::string& uid, int dn)> findByUid;
    // The device of the last information request ('w' row); -1 when none.
    std::function<int()> infoRequestDevice;
    // Channel kind and channel address of a device.
    std::function<int(int index)> channelKind;
    std::function<std::string(int index)> channelAddress;
};

struct EqorClass {
    EqorRoute route = EqorRoute::TooShort;
    int index = -1;
    bool broadcast = false;
};

// `telegram`: the unframed content; `sender`: the datagram's source address
// (empty when the channel gives none).
EqorClass classifyEqor(std::span<const std::uint8_t> telegram, std::string_view sender,
                       const EqorReceiveContext& context);

// The frame counter after `fc` for a device of type code `typeCode`.
std::uint8_t nextEqorFrameCounter(int typeCode, std::uint8_t fc);

class EqorHandler {
public:
    explicit EqorHandler(QuelnetComm& gateway) : gw_(gateway) {}

    // One pass for channel kind `channelKind` (send thread); takes the ACK mutex.
    void step(int channelKind);
    // Only the queue read of a pass (a gateway whose one channel is the GSM
    // modem: its devices are never polled); takes the ACK mutex.
    void readQueueStep();
    // After a 'z' was sent: its row is answered with the acknowledgement text.
    void afterSend(CDoorInfo& device);
    // A received EQor telegram (unframed content); the caller holds the ACK mutex.
    void receive(std::span<const std::uint8_t> telegram, std::string_view sender);
    EqorReceiveContext receiveContext() const;

    // ---- device lookups ----
    int findByUid(const std::string& uid, int dn) const;
    int findByAddressNumber(int number) const;  // 0-based address number
    int firstPendingInfoRequest() const;

    // ---- status requests of one device; true when one was set up ----
    bool stl(int index, int channelKind);
    bool d0tl(int index, int channelKind);
    bool ktl(int index, int channelKind);
    bool d1tl(int index, int channelKind);
    bool d2tl(int index, int channelKind);
    bool utl(int index, int channelKind);
    // Answer time-out of one device; `repeatAllowed` false keeps a due repeat for later.
    void supervise(int index, int channelKind, bool repeatAllowed);

    // Device `index` may have become an EQor device or stopped being one
    // (under the ACK mutex).
    void deviceChanged(int index) { served_.changed(index); }
    // Records the steps have looked at so far (under the ACK mutex).
    std::uint64_t looks() const { return served_.looks(); }

private:
    // The EQor devices of the table, in table order: the only ones a step
    // can set up a request for or supervise.
    const std::vector<int>& served();
    void readQueue();
    void rotate();
    template <class Send>
    void statusLoop(DriverParams& params, CycleRecord& cycle, int channelKind, Send&& send);
    bool senderAllowed(const CDoorInfo& d, int channelKind) const;
    bool sameCpuAsCurrent(const CDoorInfo& d, int channelKind) const;
    void setUpRequest(CDoorInfo& d, std::uint8_t type, const std::string& data, std::string_view tag);

    // ---- answers (eqor_answers.cpp) ----
    void handle(int index, const CTelegram& t, bool broadcast);
    void ack(int index, const CTelegram& t);
    void answerWithQ(CDoorInfo& d);
    void answerWithTelegram(CDoorInfo& d, const CTelegram& t);
    void dataPart(int index, const CTelegram& t, bool broadcast);
    void hbqData(int index, const CTelegram& t, bool broadcast);
    void nack(int index, const CTelegram& t, bool broadcast);
    void ackReceived(int index, const CTelegram& t, bool broadcast);
    void doorState(int index, const CTelegram& t, bool broadcast);
    void mainStatus(int index, const CTelegram& t, bool broadcast);
    void hbqStatus(int index, const CTelegram& t, bool broadcast);
    void configPart(int index, const CTelegram& t, bool broadcast);
    void information(int index, const CTelegram& t, bool broadcast);

    QuelnetComm& gw_;
    // `Adresse` of the last 'w' row (0-based address number); -1 when none.
    int lastInfoAddress_ = -1;
    // Lines about e_send rows, once per row (send thread).
    RowLines rowLines_;
    // Lines about datagrams from foreign addresses (under the ACK mutex).
    SenderLines foreignLines_;
    // Lines about information answers that no request waits for, per CPU id.
    SenderLines infoLines_;
    ServedDevices served_;
};

}  // namespace quelnet
