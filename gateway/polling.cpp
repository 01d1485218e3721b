// Reading the Qor send queue and the per-channel polling step.
#include <cstdio>

#include "app/messages.h"
#include "app/settings.h"
#include "gateway/quelnet_comm.h"
#include "platform/clock.h"
#include "telegram/qor_telegram.h"

namespace quelnet {
namespace {

std::int64_t millisOfDayNow() {
    const auto now = Clock::now();
    const std::tm tm = Clock::local(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000LL + ms;
}

// A device of set B sent to less than 100 ms ago. Times of day: across
// midnight the difference is negative and counts as elapsed.
bool busy(const CDoorInfo& d) {
    if (!d.isSetB()) return false;
    const std::int64_t diff = millisOfDayNow() - d.lastSendMillisOfDay;
    return diff >= 0 && diff < 100;
}

bool accepted(const CDoorInfo& d, int ft) {
    if (d.waiting) {
        const bool pendingIs = d.pending && d.pending->isType(static_cast<std::uint8_t>(ft));
        return (ft == 'Z' || ft == 'C') && !pendingIs;
    }
    if (ft == 'z') return true;
    return !busy(d);
}

}  // namespace

void QuelnetComm::readSendQueue() {
    for (const SendRow& row : db_.readSendRows(channelUsed_)) {
        auto telegram = std::make_unique<QorTelegram>(row.telegram);
        const int ft = telegram->getType();
        if (row.client == 5) {
            gatewayCommand(ft, row.lfnr);
            continue;
        }
        const std::string address = telegram->addressHex();
        int i = findDevice(address);
        if (i < 0) {
            addDevice(address, {}, kChannelNone, {}, 0, 2);
            i = findDevice(address);
            if (i < 0) continue;
        }
        CDoorInfo& d = device(i);
        if (d.isEqorWithout35()) {
            AddText(format("Error:QOR-Telegram to EQOR door (address=%d)", d.addressNumber()));
            continue;
        }
        if (ft == 'Z' && !telegram->isDataZero()) {
            d.takeInformation(*telegram);
            d.lonProgramId = db_.getLonProgramId(d.channelAddress);
            if (telegram->infoKind() == 6) {
                const int port = db_.getXportRecordValue(d.channelAddress);
                if (port > 0) d.lanPort = port;  // no record: the default port stays
            }
            d.connected = false;
        }
        DriverParams* params = paramsOfKind(d.channelKind);
        if (!params) continue;
        if (!accepted(d, ft)) continue;

        const int counter = row.counter == 0 ? 1 : row.counter;
        if (d.waiting) params->packetCountDown();
        if (params->packetComplete() && channelUsed_) {
            if (getParamInt("Service") != 0)
                AddText(format("%s%05d %s", std::string(messageText(7038)).c_str(), d.addressNumber(),
                               "QOR: MaxTlgInPacket"));
            return;
        }
        d.lfnr = row.lfnr;
        d.client = row.client;
        d.counter = d.counterInitial = counter;
        int timeout = params->getInt("TlgTimeout");
        if (ft == 'G') timeout *= 5;
        d.answerTimeout = timeout < 3 ? 2 : timeout;
        telegram->setFC(d.advanceFrameCounter());
        d.setPendingTelegram(std::move(telegram));
        if (d.lastNack) d.lastNack->assignBytes({});
        d.lastSendTime = Clock::seconds();
        d.repeatsLeft = static_cast<std::uint8_t>(params->getInt("TlgRepeatNumber"));
        d.waiting = d.sendPending = true;
        params->packetCountUp();
        monitorRequest(d, "  db:");
    }
}

void QuelnetComm::sendTelegramme(int channelKind) {
    GatewayLock lock(ackMutex_);
    if (!lock.owns()) {
        std::printf("sendTelegramme()--ACK_MUTEX_WAIT_TIMEOUT\n");
        return;
    }
    DriverParams* params = paramsOfKind(channelKind);
    if (channelUsed_) {
        if (!params) return;
        CycleRecord& queue = params->cycle(Cycle::Queue);
        if (params->timeExpired(queue.startTime)) {
            if (params->packetWouldOverflow(0)) {
                params->markCycle(queue);
            } else {
                readSendQueue();
                if (params->packetComplete()) params->markCycle(queue);
            }
        }
        for (int i = 0; i < deviceCount(); ++i) checkTimeout(i, channelKind);
    } else {
        readSendQueue();
        if (rotationIndex >= 0 && rotationIndex < deviceCount()) checkTimeout(rotationIndex, -1);
    }
}

}  // namespace quelnet
