// Qor telegrams received from the devices: matching an answer to the
// device's pending command, completing the queue row, storing statuses and
// alarms, keeping the LON and remote-id registers, the monitor line and the
// acknowledgement. Called by every receive path with the ACK mutex held.
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "gateway/quelnet_comm.h"
#include "platform/clock.h"

namespace quelnet {

namespace {

bool pendingIs(const CDoorInfo& d, std::uint8_t type) { return d.hasPendingBytes() && d.pending->isType(type); }

bool fcMatches(const CDoorInfo& d, const CTelegram& t) { return d.hasPendingBytes() && d.pending->getFC() == t.getFC(); }

// The last part of a multi-part data answer.
bool lastPart(const CTelegram& t) {
    if (!t.hasType() || !t.isType('M')) return false;
    return t.tailWord() == 0xFFFF || (t.dataLength() == 1 && t.dataByte(0) == 0xFF);
}

void stampAnswer(CDoorInfo& d) {
    d.answerTime = Clock::seconds();
    d.lastSendMillisOfDay = localMillisOfDay();
}

}  // namespace

bool QuelnetComm::processReceivedBytes(std::span<const std::uint8_t> bytes, std::string_view sender) {
    // The smallest Qor telegram: address, FC, FT, GK.
    if (bytes.size() < 5) {
        metrics::bump(countersOfUnknown(Protocol::Qor, sender).dropped[static_cast<std::size_t>(metrics::Drop::TooShort)]);
        return false;
    }
    const auto telegram = makeTelegramOf(Protocol::Qor, Array(bytes));
    return processReceivedTelegram(*telegram, sender);
}

bool QuelnetComm::acknowledge(const CTelegram& received, int index) {
    const auto reply = CDoorInfo::makeAckReply(received);
    if (!reply) return false;
    // A telegram that names no device came by the LON path (a service pin).
    const bool known = index >= 0 && index < deviceCount();
    Channel* channel = known ? channelOf(device(index)) : lonPathChannel();
    return channel && channel->acknowledge(known ? index : -1, *reply);
}

void QuelnetComm::markDeviceActive(int index) {
    const CDoorInfo& d = device(index);
    db_.executeUpdate("UPDATE Parameter SET RS232 = '" + std::string("active") + "' WHERE Adresse = '" +
                      format("%05d", d.addressNumber() + 1) + "'");
}

void QuelnetComm::noteActiveDevice(int index) {
    if (channelUsed_) return;
    CDoorInfo& d = device(index);
    d.rotationMark = 0;
    const int current = currentDevice;
    if (current >= 0 && current != index && current < deviceCount()) {
        CDoorInfo& other = device(current);
        db_.markDeviceOffline(other);
        db_.clearHbqStatus(other);
        db_.clearHbqIoStatus(other);
    }
    currentDevice = index;
    stampAnswer(d);
    markDeviceActive(index);
    db_.trimHistoryPolling(d);
}

void QuelnetComm::completeCommand(int index, const CTelegram& t) {
    CDoorInfo& d = device(index);
    acknowledge(t, index);
    db_.insertSendAnswer(d, t);
    db_.answerDeviceOk(d.lfnr);
    d.waiting = false;
    stampAnswer(d);
}

void QuelnetComm::connectByInformation(int index, const CTelegram& t) {
    CDoorInfo& d = device(index);
    db_.assignRemoteId({d.channelKind, d.channelAddress, d.addressNumber() + 1}, getParam("HostLonId"),
                       gsmParams_ ? gsmParams_->getValue("HostNumber") : std::string());
    AddText(formatMessage(7081, d.addressNumber() + 1, d.channelAddress.c_str(), d.channelKind, d.subDevice,
                          d.uidCpu.c_str()));
    d.statusTime = 0;
    d.statusDone = {};
    d.firstMainStatus = 0;
    d.setGkFromByte(static_cast<std::uint8_t>(t.getGK()));
    d.connected = true;
}

void QuelnetComm::receivedAck(int index, const CTelegram& t) {
    CDoorInfo& d = device(index);
    monitorReceivedAt(d, t);
    if (!fcMatches(d, t)) {
        const bool quiet = t.getGK() == 0x2B && getSettingInt("FrameCouterLWQF80") == 0;
        if (!quiet) {
            AddText(7005);
            AddText(format(" Adr:= %d, FC_Tlg = %d, FC_ACK = %d", d.addressNumber(),
                           d.hasPendingBytes() ? d.pending->getFC() : 0, t.getFC()));
        }
        return;
    }
    if (!channelUsed_) noteActiveDevice(index);
    if (pendingIs(d, 'Z')) {
        if (!d.channelAddress.empty()) {
            connectByInformation(index, t);
        } else {
            AddText(formatMessage(7082, d.addressNumber() + 1, d.channelAddress.c_str(), d.channelKind, d.subDevice,
                                  d.uidCpu.c_str()));
            db_.markDeviceOffline(d);
            db_.clearHbqStatus(d);
            db_.clearHbqIoStatus(d);
            db_.trimHistoryPolling(d);
            d.gk = " 00";
            d.connected = false;
        }
    }
    if (pendingIs(d, 'C')) noteActiveDevice(index);
    // A poll has no queue row: its acknowledgement completes it all the same.
    if (d.lfnr == 0 || db_.answerDeviceQueue(d, t)) {
        const int gk = d.typeCode();
        if (((pendingIs(d, 'x') || pendingIs(d, 'V')) && (gk == 7 || gk == 43)) ||
            (pendingIs(d, 'V') && d.deleteMark != 0)) {
            db_.deleteSendRow(d.lfnr);
            d.deleteMark = 0;
        }
        d.waiting = false;
        stampAnswer(d);
    }
}

void QuelnetComm::receivedNack(int index, const CTelegram& t) {
    CDoorInfo& d = device(index);
    const int gk = d.typeCode();
    const std::uint8_t code = t.dataByte(1);
    if ((gk == 41 || gk == 42) && pendingIs(d, 'V') && (code == 0x11 || code == 0x26)) {
        d.takeNack(&t);
        db_.answerDeviceQueue(d, t);
        monitorReceivedAt(d, t);
        d.waiting = false;
        return;
    }
    if (pendingIs(d, 'z') && (code == 0x1A || code == 0x19 || code == 0x25 || code == 0x27)) {
        db_.recordNack(d, format("%02X", code));
        d.waiting = false;
        monitorReceivedAt(d, t);
        return;
    }
    d.takeNack(&t);
    if (d.repeatsLeft == 0) {
        db_.answerDeviceQueue(d, t);
        d.waiting = false;
    }
    if (pendingIs(d, 'z')) {
        db_.answerAllPending(d, t.hexText());
        d.waiting = false;
    }
    if (pendingIs(d, 'x')) db_.deleteSendRow(d.lfnr);
    monitorReceivedAt(d, t);
}

void QuelnetComm::receivedDoorState(int index, const CTelegram& t) {
    CDoorInfo& d = device(index);
    const int gk = d.typeCode();
    bool panelDue = gk == 8;
    if (pendingIs(d, 'D')) {
        d.waiting = false;
        if (fcMatches(d, t)) {
            db_.answerDeviceOk(d.lfnr);
            noteActiveDevice(index);
            d.releasePending();
            // The answer to a 'D' request updates the panels once after start-up.
            panelDue = gk == 8 && db_.takePanelStart();
        }
    }
    if (panelDue) db_.updateRw41Panel(d, t, deviceLookup());
    if (gk == 8) db_.storeStatus(d, t);
    if (pendingIs(d, 'Z')) {
        connectByInformation(index, t);
        db_.answerDevicePending(d.lfnr, Array{0x00, 0x00, 0x00, 0x51, 0x08});
        d.waiting = false;
    }
    monitorReceivedAt(d, t);
    acknowledge(t, index);
}

bool QuelnetComm::receivedStatus(int index, const CTelegram& t) {
    CDoorInfo& d = device(index);
    const int gk = d.typeCode();
    d.firstMainStatus = 1;
    if (pendingIs(d, 'D') && !d.sendPending && fcMatches(d, t)) {
        db_.answerDeviceOk(d.lfnr);
        d.statusDone[1] = true;
        d.waiting = false;
        if (gk == 5) d.statusDone[0] = d.statusDone[2] = d.statusDone[3] = true;
        noteActiveDevice(index);
    }
    // The panel logic compares with the status held before this one is stored.
    db_.evaluateDoorPanel(d, t, deviceLookup());
    bool stored = false;
    if (d.isSetS()) {
        if (t.dataByte(0) == 2) stored = db_.storeStatus(d, t);
        stored = db_.updateStatusExt(d, t) || stored;
    } else {
        stored = db_.storeStatus(d, t);
    }
    bool acknowledged = false;
    if (stored) {
        monitorReceivedAt(d, t);
        acknowledged = acknowledge(t, index);
    }
    db_.evaluateAlarms(t, d);
    return acknowledged;
}

void QuelnetComm::receivedHbqStatus(int index, const CTelegram& t) {
    CDoorInfo& d = device(index);
    const int gk = d.typeCode();
    std::string typeText = "0";
    if (gk != 41 && gk != 42) {
        d.statusDone[0] = true;
    } else if (d.hasPendingBytes() && d.pending->firstDataByte() == 6) {
        d.statusDone[2] = true;
        typeText = "6";
    } else if (d.hasPendingBytes() && d.pending->firstDataByte() == 3) {
        d.statusDone[3] = true;
        typeText = "3";
    }
    if (fcMatches(d, t)) {
        db_.answerDeviceOk(d.lfnr);
        d.waiting = false;
    }
    stampAnswer(d);
    if (db_.storeHbqStatus(d, t, typeText)) {
        monitorReceivedAt(d, t);
        acknowledge(t, index);
    }
    d.keepHbqStatus(&t);
    db_.sendHbqPanelStates(d);
}

void QuelnetComm::receivedHbqData(int index, const CTelegram& t) {
    CDoorInfo& d = device(index);
    if (!pendingIs(d, 'E')) {
        db_.updateHbqExt(d, t);
        monitorReceivedAt(d, t);
        acknowledge(t, index);
        return;
    }
    if (!fcMatches(d, t)) return;
    if (d.lfnr != 0) {
        monitorReceivedAt(d, t);
        db_.updateHbqExt(d, t);
        db_.answerDeviceQueue(d, t);
        acknowledge(t, index);
        d.statusDone[1] = false;
    } else {
        db_.answerDeviceOk(d.lfnr);
        db_.updateHbqExt(d, t);
        if (db_.storeHbqIoStatus(t, d)) {
            monitorReceivedAt(d, t);
            acknowledge(t, index);
        }
    }
    d.waiting = false;
}

void QuelnetComm::receivedDataAnswer(int index, const CTelegram& t, bool needsPendingG) {
    CDoorInfo& d = device(index);
    monitorReceivedAt(d, t);
    if (needsPendingG && !pendingIs(d, 'G')) return;
    if (!fcMatches(d, t)) return;
    if (d.counter == 1 || lastPart(t)) {
        completeCommand(index, t);
    } else if (d.counter >= 2) {
        --d.counter;
        acknowledge(t, index);
        db_.insertSendAnswer(d, t);
        stampAnswer(d);
    }
}

bool QuelnetComm::processReceivedTelegram(const CTelegram& t, std::string_view sender) {
    if (!db_.isConnected()) return false;
    if (t.isType('S')) {
        // A LON service-pin message: node id and program id; the remote id is the PC's LON id.
        db_.registerLonNode(t.dataHexRange(0, 6), t.dataHexRange(6, 8), getParam("HostLonId"));
        monitorReceived(t);
        return acknowledge(t, -1);
    }
    const int index = findDeviceByTelegram(t);
    if (index < 0) {
        metrics::bump(countersOfUnknown(Protocol::Qor, sender).dropped[static_cast<std::size_t>(metrics::Drop::UnknownDevice)]);
        if (AddReceiveErrorText("7007", formatMessage(7007, std::string(sender).c_str()))) monitorReceived(t);
        return false;
    }
    CDoorInfo& d = device(index);
    metrics::TelegramCounters& counters = countersOf(d);
    // A LAN datagram counts only when it comes from the address the device is registered with.
    if (!sender.empty() && d.channelKind == kChannelLan && d.channelAddress != sender) {
        metrics::bump(counters.dropped[static_cast<std::size_t>(metrics::Drop::ForeignSender)]);
        if (foreignSenderLines_.due(sender, Clock::seconds()))
            AddText(format("Telegramm von fremder Adresse IP:%s fuer Tuer %05d (IP:%s) verworfen.",
                           std::string(sender).c_str(), d.addressNumber() + 1, d.channelAddress.c_str()));
        return false;
    }
    metrics::bump(counters.received);
    if (d.isEqor()) {
        monitorReceivedAt(d, t);
        return false;
    }
    // An answer is what ends the device's wait for its pending command.
    const bool waited = d.waiting;
    const bool handled = processReceivedFor(index, t);
    if (waited && !d.waiting) metrics::bump(counters.answered);
    return handled;
}

bool QuelnetComm::processReceivedFor(int index, const CTelegram& t) {
    CDoorInfo& d = device(index);
    // What it sent may connect it, give its kind or start its intervals anew.
    duePolls_.touch(index);
    const int ft = t.getType();
    switch (ft) {
        case 'A': case 'F': case 'I': case 'L': case 'M': case 'R': case 'T': case 'U': case 'W': case 'l':
            receivedDataAnswer(index, t, true);
            return true;
        case 'x':
            receivedDataAnswer(index, t, false);
            return true;
        case 'B':
            receivedHbqData(index, t);
            return true;
        case 'H':
            if (pendingIs(d, 'P') && fcMatches(d, t)) {
                if (d.typeCode() == 41 || d.typeCode() == 42) db_.insertSendAnswer(d, t);
                db_.answerDeviceQueue(d, t);
                d.waiting = false;
                stampAnswer(d);
                monitorReceivedAt(d, t);
                acknowledge(t, index);
            }
            return true;
        case 'K':
            if (pendingIs(d, 'G') && !d.isWum()) {
                db_.answerDeviceOk(d.lfnr);
                d.waiting = false;
                stampAnswer(d);
                monitorReceivedAt(d, t);
                acknowledge(t, index);
            }
            return true;
        case 'N':
            receivedNack(index, t);
            return true;
        case 'Q':
            receivedAck(index, t);
            return true;
        case 'V':
            receivedDoorState(index, t);
            return true;
        case 'X':
            return receivedStatus(index, t);
        case 'Y':
            receivedHbqStatus(index, t);
            return true;
        case 'v':
            db_.sendCommand(d, t, deviceLookup());
            if (db_.storeStatus(d, t)) {
                monitorReceivedAt(d, t);
                acknowledge(t, index);
            }
            db_.evaluateAlarms(t, d);
            return true;
        default:
            monitorReceivedAt(d, t);
            return false;
    }
}

}  // namespace quelnet
