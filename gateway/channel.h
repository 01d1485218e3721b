#pragma once
// A device channel as the gateway core sees it. Each way of reaching devices
// (serial line, link server, LON library, LAN, GSM modem) is one
// implementation in files of its own, registered on the core under its
// ChannelId. The core opens the channels its parameters ask for, hands every
// pending telegram to the channel of its device (dispatch), sends the
// acknowledgements of received telegrams through it and closes it again; the
// channel's reader hands what it receives to QuelnetComm::receive.
#include <cstddef>
#include <string>

namespace quelnet {

class CTelegram;
class CDoorInfo;
class QuelnetComm;

enum class ChannelId : int {
    SerialLine,  // RS232 adapter (`Communication` 0) or serial LON gateway (1)
    LinkServer,  // LON through the link server (`Communication` 2)
    LonLibrary,  // LON through the wrapper library (`Communication` 3)
    Lan,         // UDP listeners of the three protocols
    Gsm,         // GSM modem, one SMS per telegram
};
inline constexpr std::size_t kChannelIdCount = 5;

// The parameter set (driver) a channel loads; the serial line's depends on the serial mode.
const char* channelDriverName(ChannelId id, int communication);

class Channel {
public:
    virtual ~Channel() = default;

    // Opens the channel for `gateway`, whose parameter set of this channel is
    // loaded already. True when the channel counts as open.
    virtual bool open(QuelnetComm& gateway) = 0;
    // Closes the channel; its threads are joined and nothing is called back
    // after it returns. Called for every channel `open` was called for, also
    // when that failed.
    virtual void close() = 0;
    // Device `index`'s pending telegram (`telegram` is a copy of it), called
    // by the dispatch under the ACK mutex. True when it has been dealt with:
    // sent, or answered locally; false leaves the device send-pending.
    virtual bool send(int index, const CTelegram& telegram) = 0;
    // Sends `reply`, the acknowledgement of a telegram received from device
    // `index` (-1: a telegram that named no device), under the ACK mutex.
    virtual bool acknowledge(int index, const CTelegram& reply) = 0;
    // The channel's service-job step of the send thread (the LAN's XPort
    // adapter jobs); called in the channel's step of every round while it is open.
    virtual void serviceStep() {}
    // Telegrams waiting inside the channel's far end (the link server), for
    // the pacing of the polling; 0 for a channel that keeps none.
    virtual int waitingTelegrams() { return 0; }
    // The LON id of the PC's interface as hex text, as a LON path reports it
    // once open; empty for a channel that has none.
    virtual std::string hostLonIdText() const { return {}; }
    // True for a LON path that works off the LON service jobs (`Send_Service_lon`)
    // itself; on any other LON path the core answers them as not supported.
    virtual bool runsLonServiceJobs() const { return false; }
};

}  // namespace quelnet
