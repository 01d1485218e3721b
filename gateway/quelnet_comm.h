#pragma once
// The gateway core object: one per run, created by the run mode that drives
// it (console loop or service body). It holds the device table, the channels
// and their flags, the send thread and the time switch, and runs start-up
// and shut-down. The engine's work is spread over files by concern:
// device table (device_table.cpp), send thread (send_thread.cpp), queue
// reading and polling (polling.cpp), command processing (commands.cpp),
// dispatch (dispatch.cpp), monitor lines (monitor_lines.cpp). What belongs
// to one concern alone is a class of its own that the core holds and hands
// on to: the channel table, received Qor telegrams, the operating counters,
// the time switch, the standby pair and the EQor and Wum handlers.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/qor_db.h"
#include "device/door_info.h"
#include "gateway/gateway_mutex.h"
#include "gateway/channel_table.h"
#include "gateway/due_polls.h"
#include "gateway/received_telegrams.h"
#include "gateway/row_lines.h"
#include "gateway/standby_role.h"
#include "gateway/timer_switch.h"
#include "gateway/line_limiter.h"
#include "gateway/metrics_step.h"
#include "platform/event.h"
#include "platform/event_loop.h"
#include "platform/metrics.h"
#include "telegram/device_address.h"
#include "telegram/driver_params.h"

namespace quelnet {

class EqorHandler;
class StandbyPair;
class WumHandler;

inline constexpr const char* kGatewayVersion = "5.0.053.0";
// The answer of a queue row whose telegram names no device: a NACK " 01 02" without address.
inline constexpr const char* kNoAddressNack = " 00 00 00 4E 01 02";
// The answer of a command that was never handed to its device's channel (a
// LON device without a usable node id, a channel that did not open, an SMS
// the modem did not take): a NACK " 01 01 00" without address.
inline constexpr const char* kUnsentNack = " 00 00 00 4E 01 01 00";
// The answer of a LON service job on a LON path that cannot carry it.
inline constexpr const char* kLonServiceNotSupported = "not supported on this path";

// Values of the run state: what the run loop is asked to do next.
enum RunState : int {
    kRunEnd = 0,
    kRunRunning = 1,
    kRunDisconnect = 2,
    kRunRestart = 3,
    kRunConnect = 4,
};

class QuelnetComm {
public:
    QuelnetComm();
    ~QuelnetComm();
    QuelnetComm(const QuelnetComm&) = delete;
    QuelnetComm& operator=(const QuelnetComm&) = delete;

    // ---- start-up and shut-down ----
    // 1 when at least one channel opened, -1 when refused or failed.
    int connect();
    // Always 0.
    int disconnect();

    // Report lines (console, log file, monitor table while connected).
    void AddText(std::string_view text);
    void AddText(int messageNumber);
    void writeLine(std::string_view prefix, std::string_view text, int colour = 0);
    void AddTextNoDb(std::string_view text);
    // A line about received data that cannot be used (kind: its message);
    // at most ten of one kind a second. False when left out.
    bool AddReceiveErrorText(std::string_view kind, std::string_view text);
    // The same limit for lines written otherwise: false when the line is to
    // be left out; else `text` gets the count of those left out before it.
    bool limitReceiveErrorLine(std::string_view kind, std::string& text);

    std::atomic<int> runState{kRunRunning};
    // What both run loops do with the run state on every round: a
    // disconnect request becomes an end request, a restart disconnects,
    // waits 1000 ms and connects, a connect request connects.
    void actOnRunState();

    bool dbConnected() const { return dbConnected_; }
    bool channelsOpen() const { return channelsOpen_; }
    bool channelUsed() const { return channelUsed_; }

    EventLoop& eventLoop() { return loop_; }
    CQorDb& db() { return db_; }
    const std::string& databaseName() const { return dbName_; }

    // ---- channels (channels.cpp) ----
    // Installs the implementation of a channel (before connect). A channel
    // that connect is asked to open but that has none is refused with a line.
    void setChannel(ChannelId id, std::unique_ptr<Channel> channel);
    Channel* channel(ChannelId id) { return channels_.get(id); }
    bool channelOpen(ChannelId id) const { return channels_.isOpen(id); }
    // The open channel through which device `d` is reached; null when none.
    Channel* channelOf(const CDoorInfo& d);
    // The channel a device's telegrams are counted under (the one it is
    // reached through, or would be when open).
    ChannelId channelIdOf(const CDoorInfo& d) const;
    // The counters of device `d`'s channel and device kind.
    metrics::TelegramCounters& countersOf(const CDoorInfo& d);
    // The counters of a received telegram's channel that named no known
    // device: a sender address means the LAN, none the LON path.
    metrics::TelegramCounters& countersOfUnknown(Protocol protocol, std::string_view sender);

    // ---- receive hand-off (receive_handoff.cpp) ----
    // Where a received telegram came from: the line written when the ACK
    // mutex is not had within 10 000 ms, to the log or to the console.
    struct ReceiveSource {
        const char* timeoutLine;
        bool timeoutToLog;
    };
    static constexpr ReceiveSource kLanReceive{"CListenTlg::telegrammWatch() Timeout in WaitForSingleObject()", true};
    // Every channel's reader hands each checked, unframed telegram here, with
    // its protocol and the sender's address (empty when the channel has none,
    // as on a serial line). Takes the ACK mutex (at most 10 000 ms; without it
    // the telegram is dropped) and routes it to the processing of its protocol.
    void receive(std::span<const std::uint8_t> telegram, Protocol protocol, std::string_view sender,
                 const ReceiveSource& source = kLanReceive);

    // ---- device table (device_table.cpp) ----
    bool addDevice(const std::string& addressText, const std::string& channelAddress, int channelKind,
                   const std::string& uidCpu, std::uint8_t subDevice, int serialPort);
    // A device of the device list, with the identity and adapter port read along with it.
    bool addDevice(const DeviceRow& row);
    int findDevice(const std::string& addressText, const std::string& channelAddress = {}) const;
    int findDeviceByTelegram(const CTelegram& telegram) const;
    // The door-panel operations find linked doors and modules through this.
    CQorDb::DeviceLookup deviceLookup();
    int deviceCount() const { return static_cast<int>(devices_.size()); }
    CDoorInfo& device(int index) { return *devices_.at(static_cast<size_t>(index)); }
    // The parameter set of a channel kind: LON path for 0, 1 and 5, GSM for 4, LAN otherwise.
    DriverParams* paramsOfKind(int channelKind);
    DriverParams* lanParams() { return lanParams_.get(); }
    // "AckMutex": serialises the send side with every receive hand-off.
    GatewayMutex& ackMutex() { return ackMutex_; }

    // ---- send thread (send_thread.cpp) ----
    void SendThreadFunction();
    // The rounds of the send thread until the stop event is set.
    void sendRoundsUntilStopped();
    bool sendThreadRunning() const { return sendThread_.joinable(); }
    // Rounds the send thread has completed since the process started; tests
    // wait on it instead of sleeping ("nothing happened in N rounds").
    std::uint64_t sendRounds() const { return sendRounds_.load(); }
    // Rounds and reconnect attempts: moves on while the send thread works,
    // also through a database outage (the service watchdog's measure).
    std::uint64_t sendProgress() const { return sendRounds_.load() + reconnectAttempts_.load(); }
    // Between rounds the send thread waits until work is due; this starts
    // the next round at once (after the pause between two rounds). Any thread.
    void wakeSendThread() { wake_.set(); }

    // ---- queue and polling (polling.cpp) ----
    void sendTelegramme(int channelKind);
    void readSendQueue();
    // Status polls of one device; channel kind -1 for none. True when a
    // request was set up as the device's pending command.
    bool stl(int index, int channelKind);
    bool dtl(int index, int channelKind);
    bool etl(int index, int channelKind);
    bool ctl(int index, int channelKind);
    bool d2tl(int index, int channelKind);
    bool d1tl(int index, int channelKind);
    bool dt(int index, int channelKind);
    // When each device is next due for the polls (under the ACK mutex).
    const DuePolls& duePolls() const { return duePolls_; }
    // Something about device `d` changed that the polls must look at again,
    // its kind included (under the ACK mutex).
    void deviceChanged(const CDoorInfo& d);
    void deviceChanged(int index);
    // Moves each time the table is destroyed: indices of before name other
    // records after it (under the ACK mutex).
    std::uint64_t tableGeneration() const { return tableGeneration_; }

    // ---- command processing (commands.cpp) ----
    bool checkTimeout(int index, int channelKind);
    void connectDevice(int index);
    void disconnectDevice(int index);
    void answerFromDevice(int index);
    void applyLocalSettings(const CTelegram& telegram, int index);
    void handOverToEqor(CDoorInfo& device);
    // `eqorQueue`: the command row is one of e_send (answered there).
    void gatewayCommand(int code, int lfnr, bool eqorQueue = false);

    // ---- EQor devices (eqor_handler.cpp, eqor_answers.cpp) ----
    EqorHandler& eqor() { return *eqor_; }
    // ---- Wum devices (wum_handler.cpp, wum_receive.cpp) ----
    WumHandler& wum() { return *wum_; }

    // ---- dispatch (dispatch.cpp) ----
    // True when a telegram is left pending for a later sweep.
    bool SendToDevice();
    bool sendSerial(const CTelegram* telegram, int index);

    // ---- received Qor telegrams (received_telegrams.cpp); callers hold the ACK mutex ----
    // `sender`: the datagram's source address; empty when the channel gives none.
    bool processReceivedBytes(std::span<const std::uint8_t> bytes, std::string_view sender = {});
    bool processReceivedTelegram(const CTelegram& telegram, std::string_view sender = {});
    // A telegram of device `index`, by its type.
    bool processReceivedFor(int index, const CTelegram& telegram);
    // Sends the 'Q' reply to a received telegram through the device's channel.
    bool acknowledge(const CTelegram& received, int index);
    void noteActiveDevice(int index);
    void markDeviceActive(int index);

    // ---- monitor lines (monitor_lines.cpp) ----
    void monitorRequest(const CDoorInfo& device, std::string_view tag);
    void monitorSent(const CDoorInfo& device);
    void monitorLanSent(const CDoorInfo& device);
    // `telegram`: what the EQor handler sends to `device` (an acknowledgement).
    void monitorEqorSent(const CDoorInfo& device, const CTelegram& telegram);
    void monitorReceived(const CTelegram& telegram);
    void monitorReceivedAt(const CDoorInfo& device, const CTelegram& telegram, bool broadcast = false);
    void monitorEqorReceived(const CTelegram& telegram, std::string_view marker = {});

    // ---- standby pair (standby.cpp) ----
    // `StandbyFor` was set at the last connect: this gateway serves that
    // computer only while it holds the computer's server lock.
    bool standbyConfigured() const { return standby_ != nullptr; }
    StandbyState standbyState() const;
    // Operator hand-back (command row code 5, console key 'H'): a serving
    // gateway ends its rounds, releases the lock and waits as standby.
    // False when this gateway serves no standby pair.
    bool requestHandBack();
    // What the run loop does for the pair on every round: a standby takes
    // over when it may, a gateway that lost the lock or was asked to hand
    // back steps down.
    void standbyStep();

    // ---- time switch (timer_switch.cpp) ----
    // The send thread's time-switch step.
    void timerSwitch();
    void logTimerSwitchSettings();

    // Current device index of the plain RS232 mode (-1 when none).
    std::atomic<int> currentDevice{-1};
    int rotationIndex = 0;

private:
    // ---- polling helpers (polling.cpp) ----
    bool pollAllowed(const CDoorInfo& d, int channelKind) const;
    static bool takesPartInPolling(const CDoorInfo& d);
    bool hbqPollAllowed(const CDoorInfo& d, int channelKind) const;
    bool ePoll(int index, int channelKind, bool (CDoorInfo::*typeOk)() const, int doneFlag, const char* data,
               const char* tag);
    void setUpRequest(CDoorInfo& d, std::uint8_t type, const std::string& data, std::int64_t& pollTime,
                      std::string_view tag);
    void rotateSerial();
    // A paced walk over the devices due for `kind`.
    template <class Poll>
    void pollCycle(DriverParams& params, Cycle which, DuePoll kind, Poll&& poll);
    // Telegrams waiting in the link server: 0 unless `VlsVersion` is 2401 or more and it is open.
    int linkServerWaiting() const;

    bool addDeviceRecord(const std::string& addressText, const std::string& channelAddress, int channelKind,
                         const std::string& uidCpu, std::uint8_t subDevice, int serialPort, const DeviceRow* listed);
    bool openDb();
    void closeDb();
    void openChannels();
    bool openChannel(ChannelId id);
    std::unique_ptr<DriverParams>& paramsSlot(ChannelId id);
    Channel* lonPathChannel();
    // The channel device `d` is reached through was asked to open and did not.
    bool channelFailed(const CDoorInfo& d) const;
    // Answers device `d`'s row (its own table) with kUnsentNack and a line
    // naming the channel that did not open, and ends its command.
    void answerUnopened(CDoorInfo& d);
    void startSendThread();
    void stopSendThread();
    void destroyDevices();
    bool serialLineOf(const CDoorInfo& device) const;

    CQorDb db_;
    std::string dbName_;
    EventLoop loop_;

    // The records whose telegram waits to go out (under the ACK mutex);
    // declared before the records, so it outlives them.
    PendingSet pendingDevices_;
    std::vector<std::unique_ptr<CDoorInfo>> devices_;
    std::uint64_t tableGeneration_ = 0;
    DuePolls duePolls_;
    std::unique_ptr<EqorHandler> eqor_;
    std::unique_ptr<WumHandler> wum_;
    GatewayMutex ackMutex_{"AckMutex"};
    std::unique_ptr<DriverParams> lanParams_;
    std::unique_ptr<DriverParams> lonParams_;
    std::unique_ptr<DriverParams> gsmParams_;
    ChannelTable channels_;

    // Channel flags.
    std::atomic<bool> dbConnected_{false};
    std::atomic<bool> channelsOpen_{false};
    std::atomic<bool> channelUsed_{false};
    // Lines about stuck rows of the send queue (send thread only).
    RowLines sendRowLines_;
    LineLimiter receiveErrorLines_;
    QorReceiver qorReceiver_{*this};
    // Where the next dispatch sweep begins (under the ACK mutex).
    int sweepStart_ = 0;

    // Copies of the parameters read by connect.
    int communication_ = -1;
    int logSize_ = -1;

    // Send thread.
    std::thread sendThread_;
    std::atomic<std::uint64_t> sendRounds_{0};
    std::atomic<std::uint64_t> reconnectAttempts_{0};
    // Ends the send thread's wait between rounds.
    Event wake_;
    // The send thread's subscription to moves of the clock (0: none).
    int clockSubscription_ = 0;
    // How long the send thread may wait after a round; `workLeft` from the dispatch.
    std::chrono::milliseconds untilWorkDue(bool workLeft, int serialMode);

    MetricsStep metrics_{*this};
    Event goEvent_;
    Event stopEvent_{true};  // stays set until the next start
    Event endedEvent_;

    // Standby pair (standby.cpp); none without `StandbyFor`.
    std::unique_ptr<StandbyPair> standby_;
    // Connect: creates or drops the pair; true when this gateway may serve.
    bool standbyReadyToServe();
    bool standbyRoundAllowed();
    bool standbyMaySend() const;

    TimerSwitch timerSwitch_{*this};
};

}  // namespace quelnet
