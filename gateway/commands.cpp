// What becomes of a device's pending command: the local answers, the
// time-out and repeat check, and the commands to the gateway itself.
#include "base/messages.h"
#include "base/settings.h"
#include "gateway/eqor/eqor_handler.h"
#include "gateway/quelnet_comm.h"
#include "gateway/wum/wum_handler.h"
#include "platform/clock.h"
#include "telegram/hex_text.h"
#include "telegram/qor_telegram.h"

namespace quelnet {

// True means the telegram was put up for another send. False covers all else: an index out of
// range, nothing to wait for, time not yet run out, and also the final time-out, where the request
// is answered and given up. A negative channelKind takes in the devices of every channel.
bool QuelnetComm::checkTimeout(int index, int channelKind) {
    if (index < 0 || index >= deviceCount()) return false;
    CDoorInfo& d = device(index);
    // Every round looks at every device: the cheap tests first (most devices wait for nothing).
    if (!d.waiting) return false;
    if (channelKind >= 0 && d.channelKind != channelKind) return false;
    if (d.isEqor()) return false;
    // What the Wum handler set up it also ends.
    if (d.isWum() && wum_->owns(d)) return false;
    // While channelUsed_ is set, a pending 'Z' to a LON device without a channel address neither
    // repeats nor times out here.
    if ((channelKind == kChannelLon || channelKind < 0) && channelUsed_ && d.channelKind == kChannelLon &&
        d.pending && d.pending->isType('Z') && d.channelAddress.empty())
        return false;
    if (!d.waiting) return false;
    const std::int64_t now = Clock::seconds();
    // A clock that reads earlier than the send time counts as elapsed.
    if (now - d.lastSendTime < d.answerTimeout && now >= d.lastSendTime) return false;

    // A count of 2 gives two more sends; the third expiry finds 0 and falls through to the final
    // time-out. Raising sendPending is what makes SendToDevice() pick the record up again.
    if (d.repeatsLeft != 0) {
        // A repeated 'G' counts its answers from the start again, so those counted before the
        // time-out are not taken off the new round.
        if (d.pending && d.pending->isType('G')) d.counter = d.counterInitial;
        --d.repeatsLeft;
        metrics::bump(countersOf(d).repeated);
        d.lastSendTime = now;
        d.waiting = d.sendPending = true;
        return true;
    }

    metrics::bump(countersOf(d).timedOut);
    db_.markDeviceOffline(d);
    db_.clearHbqIoStatus(d);
    // With lfnr 0 there is no queue row to answer. Otherwise the row gets the device's last NACK,
    // or a made-up 'N' telegram if none is at hand.
    if (d.lfnr != 0) {
        std::string answer;
        if (d.lastNack && d.lastNack->size() > 0) answer = d.lastNack->hexText();
        else answer = d.makeTelegram('N', " 01 02")->hexText();
        db_.answerSend(answer, std::to_string(d.lfnr));
    }
    if (!channelUsed_) currentDevice = -1;
    if (d.pending) d.pending->assignBytes({});
    d.mainStatus = Array();
    d.lastSendTime = now;
    // Counting from now holds the extended poll off for another timeLive seconds.
    d.ePollTime = now;
    d.lastSendMillisOfDay = localMillisOfDay();
    d.firstMainStatus = 0;
    d.statusDone[0] = d.statusDone[2] = d.statusDone[3] = false;
    d.waiting = d.sendPending = false;
    if (DriverParams* p = paramsOfKind(d.channelKind)) p->packetCountDown();
    return false;
}

void QuelnetComm::connectDevice(int index) {
    CDoorInfo& d = device(index);
    AddText(formatMessage(7081, d.addressNumber() + 1, d.channelAddress.c_str(), d.serialPort, d.subDevice,
                          d.uidCpu.c_str()));
    d.statusTime = 0;
    d.statusDone[0] = false;
    d.connected = true;
    // The due time on file was worked out from the old statusTime; without this the zero set above
    // would go unnoticed until that time came.
    duePolls_.touch(index);
    db_.answerDeviceQueue(d, *d.makePendingAckReply());
    d.sendPending = d.waiting = false;
}

void QuelnetComm::disconnectDevice(int index) {
    CDoorInfo& d = device(index);
    db_.answerDeviceQueue(d, *d.makePendingAckReply());
    d.connected = false;
    d.waiting = d.sendPending = false;
    d.statusDone[0] = false;
    AddText(formatMessage(7082, d.addressNumber() + 1, d.channelAddress.c_str(), d.portValue(), d.subDevice,
                          d.uidCpu.c_str()));
    db_.markDeviceOffline(d);
    db_.clearHbqStatus(d);
    db_.clearHbqIoStatus(d);
    db_.trimHistoryPolling(d);
}

// Nothing goes out to the device: the row is answered from the pending request itself, and with
// sendPending down SendToDevice() passes the record by.
void QuelnetComm::answerFromDevice(int index) {
    CDoorInfo& d = device(index);
    d.sendPending = false;
    db_.answerDeviceQueue(d, *d.makePendingAckReply());
    d.waiting = false;
}

void QuelnetComm::handOverToEqor(CDoorInfo& d) {
    eqor_->afterSend(d);
    d.waiting = d.sendPending = false;
}

void QuelnetComm::applyLocalSettings(const CTelegram& telegram, int index) {
    CDoorInfo& d = device(index);
    const std::uint8_t flags = telegram.dataByte(0);
    if (d.typeCode() == 7) {
        d.lampMark = (flags >> 2) & 1;
    } else {
        // Bit 4 wins over bit 1, and bit 0 is taken separately: flags 0x13 give doorStateA 1,
        // doorStateB 0 and doorStateBit0 1.
        if (flags & 0x10) {
            d.doorStateA = 1;
            d.doorStateB = 0;
        } else if (flags & 0x02) {
            d.doorStateA = 0;
            d.doorStateB = 1;
        } else {
            d.doorStateA = d.doorStateB = 0;
        }
        d.doorStateBit0 = flags & 1;
    }
    db_.answerDevicePending(d.lfnr, Array{0x00, 0x00, 0x00, 0x51, 0x01});
    d.waiting = false;
}

// Codes 0, 2 and 4 go into runState as they are, 3 becomes kRunRestart, and 5 leaves runState
// alone and asks for the hand-back. A code without a text line, which includes 5 when no standby
// is configured, changes nothing and its row gets no answer here.
void QuelnetComm::gatewayCommand(int code, int lfnr, bool eqorQueue) {
    const Array ack{0x00, 0x00, 0x00, 0x51, 0x01};
    const auto answer = [&] {
        if (eqorQueue) db_.answerEqorSend(toHexText(ack.span()), std::to_string(lfnr));
        else db_.answerCommandRow(lfnr, ack);
    };
    const char* line = nullptr;
    switch (code) {
        case 0: line = "Q-L-N Command:Beenden"; break;
        case 2: line = "Q-L-N Command:Trennen."; break;
        case 3: line = "Q-L-N Command: Trennen und neu Starten"; break;
        case 4: line = "Q-L-N Command: Verbinden"; break;
        // A gateway of a standby pair hands serving over to the other one.
        case 5:
            if (standbyConfigured()) line = "Q-L-N Command: Übergabe an den Standby";
            break;
        default: break;
    }
    if (code == 3) {
        answer();
        runState = kRunRestart;
    } else if (code == 5 && line) {
        answer();
        requestHandBack();
    } else if (line) {
        runState = code;
        answer();
    }
    if (line) AddText(line);
    else if (sendRowLines_.first(lfnr, RowLines::UnknownGatewayCommand)) AddText("Q-L-N Command:Unbekannt");
}

}  // namespace quelnet
