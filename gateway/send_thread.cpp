// The send thread: the only sender. Each round reads the queues, polls the
// devices per channel, dispatches pending telegrams under the ACK mutex,
// steps the time switch, writes the watchdog and watches the database.
// Between rounds it waits until work is due (round_wait.h): the next paced
// step of an open path, the next second of the clock, a telegram left for the
// next sweep, or a wake-up (a received telegram, a move of the clock, the stop).
#include <cstdio>
#include <exception>

#include "base/messages.h"
#include "base/settings.h"
#include "gateway/eqor/eqor_handler.h"
#include "gateway/quelnet_comm.h"
#include "gateway/round_wait.h"
#include "gateway/wum/wum_handler.h"
#include "platform/clock.h"
#include "platform/thread_name.h"
#include "telegram/time_text.h"

namespace quelnet {
namespace {
constexpr auto kReconnectPause = std::chrono::milliseconds(300);
// The least time between the starts of two rounds' work.
constexpr auto kRoundPause = std::chrono::milliseconds(1);
// Monitor lines of the rounds go into the table together once the oldest has
// waited this long: one insert for many rounds while devices are polled.
constexpr auto kMonitorLinesWait = std::chrono::milliseconds(100);
}

void QuelnetComm::startSendThread() {
    stopEvent_.reset();
    endedEvent_.reset();
    goEvent_.reset();
    wake_.reset();
    if (clockSubscription_ != 0) Clock::unsubscribe(clockSubscription_);
    // Tests move the clock instead of waiting: a step that became due runs at once.
    clockSubscription_ = Clock::subscribe([this] { wake_.set(); });
    sendThread_ = std::thread([this] {
        nameThisThread("qn-send");
        SendThreadFunction();
    });
    goEvent_.set();
}

void QuelnetComm::stopSendThread() {
    if (!sendThread_.joinable()) return;
    stopEvent_.set();
    goEvent_.set();  // a thread still waiting to begin ends at once
    wake_.set();     // nor does a thread between rounds wait any longer
    if (!endedEvent_.waitFor(kMutexWait))
        AddText("Sende Thread ist nach 10000 ms nicht beendet; es wird weiter auf sein Ende gewartet.");
    // Nothing the thread uses may go away while it runs.
    sendThread_.join();
    Clock::unsubscribe(clockSubscription_);
    clockSubscription_ = 0;
}

std::chrono::milliseconds QuelnetComm::untilWorkDue(bool workLeft, int serialMode) {
    // The GSM step runs on every round: the modem's outcomes come without a wake-up.
    if (gsmParams_ && channelOpen(ChannelId::Gsm)) workLeft = true;
    const bool lanPath = getParamInt("LanOn") == 1 && lanParams_;
    const bool lonPath = serialMode >= 0 && lonParams_;
    return roundWait(workLeft, static_cast<std::int64_t>(nowMillis()),
                     {lanPath ? lanParams_->millisUntilBlockDelay() : -1,
                      lonPath ? lonParams_->millisUntilBlockDelay() : -1});
}

void QuelnetComm::sendRoundsUntilStopped() {
    const int serialMode = getParamInt("Communication");
    AddText(7088);
    bool lanNoted = false;
    bool lonNoted = false;

    while (!stopEvent_.isSet()) {
        try {
            // A gateway of a standby pair sends only while its lock is confirmed.
            if (standby_ && !standbyRoundAllowed()) {
                stopEvent_.waitFor(std::chrono::milliseconds(20));
                continue;
            }
            // The queues are read once per round (queue_rounds.h).
            QueueRound queueRound(db_.queueRounds());
            // LAN
            if (getParamInt("LanOn") == 1 && lanParams_ && lanParams_->blockDelayElapsed()) {
                if (Channel* lan = channel(ChannelId::Lan); lan && channelOpen(ChannelId::Lan)) lan->serviceStep();
                sendTelegramme(kChannelLan);
                eqor_->step(kChannelLan);
                wum_->step(kChannelLan);
            } else if (!lanNoted) {
                lanNoted = true;
                AddText(format("LanOn=%d", getParamInt("LanOn")));
                if (!lanParams_) AddText("comParamLan == NULL");
                else AddText(format("m_TlgBlockDelayCounter=%d", lanParams_->getInt("TlgBlockDelay")));
            }
            // LON path
            if (serialMode >= 0 && lonParams_ && lonParams_->blockDelayElapsed()) {
                if (Channel* lon = lonPathChannel()) {
                    lon->serviceStep();
                    // The network-management jobs need the LON library: elsewhere they are answered so.
                    if (!lon->runsLonServiceJobs()) {
                        const ChannelId path = communication_ == 2 ? ChannelId::LinkServer : ChannelId::SerialLine;
                        for (const ServiceLonRow& row : db_.readServiceLonQueue()) {
                            if (!db_.answerServiceLonRow(row.lfnr, kLonServiceNotSupported)) continue;
                            AddText(format("Send_Service_lon LFNr=%d: auf diesem LON-Weg nicht unterstützt (%s).",
                                           row.lfnr, channelDriverName(path, communication_)));
                        }
                    }
                }
                sendTelegramme(kChannelLon);
                eqor_->step(kChannelLon);
            } else if (!lonNoted) {
                lonNoted = true;
                AddText(format("LonOn=%d", getParamInt("LonOn")));
                if (!lonParams_) AddText("comParam == NULL");
                else AddText(format("m_TlgBlockDelayCounter=%d", lonParams_->getInt("TlgBlockDelay")));
            }
            // GSM: nothing comes back by SMS; the channel's step ends its
            // devices' commands by the modem's outcome. A gateway with no LAN
            // and no LON path reads the send and e_send queues here, once per
            // `PacketTime` of the modem's parameters.
            if (gsmParams_ && channelOpen(ChannelId::Gsm)) {
                CycleRecord& queue = gsmParams_->cycle(Cycle::Queue);
                if (getParamInt("LanOn") != 1 && !(serialMode >= 0 && lonParams_) &&
                    gsmParams_->timeExpired(queue.startTime)) {
                    gsmParams_->markCycle(queue);
                    {
                        GatewayLock lock(ackMutex_);
                        if (lock.owns()) readSendQueue();
                        else std::printf("readSendQueue(GSM)--ACK_MUTEX_WAIT_TIMEOUT\n");
                    }
                    eqor_->readQueueStep();
                }
                channel(ChannelId::Gsm)->serviceStep();
            }
            // Dispatch
            bool workLeft = false;
            {
                GatewayLock lock(ackMutex_);
                if (!lock.owns()) std::printf("SendToDevice()--ACK_MUTEX_WAIT_TIMEOUT\n");
                else if (standbyMaySend()) workLeft = SendToDevice();
            }
            timerSwitch();
            metrics_.step();
            db_.writeWatchdog();
            db_.flushMonitorIfDue(kMonitorLinesWait);
            ++sendRounds_;
            // Two rounds are at least this pause apart, however soon work is due.
            const auto pauseEnd = std::chrono::steady_clock::now() + kRoundPause;
            // Database
            if (!db_.isConnected()) {
                AddText(7125);
                bool reconnected = false;
                while (!(reconnected = db_.reconnect(dbName_))) {
                    ++reconnectAttempts_;
                    if (stopEvent_.waitFor(kReconnectPause)) break;
                }
                if (reconnected) {
                    metrics::bump(metrics::registry().dbReconnects());
                    AddText(7124);
                }
            }
            // Until work is due (or a wake-up), then to the end of the pause:
            // one wait when nothing wakes the thread early.
            if (!stopEvent_.isSet()) {
                const auto wait = untilWorkDue(workLeft, serialMode);
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(pauseEnd - std::chrono::steady_clock::now());
                if (wait > left) wake_.waitFor(wait);
                std::this_thread::sleep_until(pauseEnd);
            }
        } catch (const std::exception& e) {
            AddText(std::string("Panic:CException in SendThreadFunction()") + std::string(e.what()).substr(0, 255));
        }
    }
    AddText(7089);
}

void QuelnetComm::SendThreadFunction() {
    goEvent_.wait();
    if (!stopEvent_.isSet()) {
        // Monitor lines are collected and written in batches; the last ones,
        // the thread's own end line included, are written before the thread
        // counts as ended.
        MonitorBatch monitorLines(db_);
        sendRoundsUntilStopped();
    }
    endedEvent_.set();
}

}  // namespace quelnet
