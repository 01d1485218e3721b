// Qor telegrams received from the devices: matching an answer to the
// device's pending command, completing the queue row, storing statuses and
// alarms, keeping the LON and remote-id registers, the monitor line and the
// acknowledgement. Called by every receive path with the ACK mutex held.
#include "gateway/received_telegrams.h"

#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "gateway/quelnet_comm.h"
#include "platform/clock.h"

namespace quelnet {

namespace {

// False when nothing is pending, so callers may test a type without a check of their own. The
// bytes check has to stay first, because only then is the pending telegram dereferenced.
bool pendingIs(const CDoorInfo& d, std::uint8_t type) { return d.hasPendingBytes() && d.pending->isType(type); }

// The FC ties an answer to its request: an answer whose FC differs from that of the pending
// telegram belongs to some other one.
bool fcMatches(const CDoorInfo& d, const CTelegram& t) { return d.hasPendingBytes() && d.pending->getFC() == t.getFC(); }

// The last part of a multi-part data answer.
bool lastPart(const CTelegram& t) {
    // Only type 'M' can announce its own end; for the other types the device's part counter alone
    // decides.
    if (!t.hasType() || !t.isType('M')) return false;
    // Either form ends the answer: a tail word of 0xFFFF, or a part whose whole data is the single
    // byte 0xFF.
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
    // Some telegrams may yield no reply; nothing is sent for them and the caller gets false.
    if (!reply) return false;
    // A telegram that names no device came by the LON path (a service pin).
    const bool known = index >= 0 && index < deviceCount();
    Channel* channel = known ? channelOf(device(index)) : lonPathChannel();
    // False also when the device's channel is not open. An index outside the table goes out as -1
    // on the LON path.
    return channel && channel->acknowledge(known ? index : -1, *reply);
}

void QuelnetComm::markDeviceActive(int index) {
    const CDoorInfo& d = device(index);
    // The table numbers doors from 1 and the device from 0, with five digits: address number 41
    // updates the row '00042'.
    db_.executeUpdate("UPDATE Parameter SET RS232 = '" + std::string("active") + "' WHERE Adresse = '" +
                      format("%05d", d.addressNumber() + 1) + "'");
}

void QuelnetComm::noteActiveDevice(int index) {
    // This bookkeeping belongs to the plain RS232 mode, where one device at a time is current.
    // With a channel in use the call changes nothing, so the receive methods may call it freely.
    if (channelUsed_) return;
    CDoorInfo& d = device(index);
    d.rotationMark = 0;
    const int current = currentDevice;
    // The device that was current until now goes offline and loses its stored HBQ statuses. The
    // upper bound keeps an index that no longer fits the table from being looked up.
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

bool QuelnetComm::processReceivedTelegram(const CTelegram& t, std::string_view sender) {
    return qorReceiver_.process(t, sender);
}

bool QuelnetComm::processReceivedFor(int index, const CTelegram& t) { return qorReceiver_.processFor(index, t); }

// Ends a data command on its last part. The part is stored before the queue row is marked as
// answered, and clearing the waiting flag is what lets process() count the command as answered.
void QorReceiver::completeCommand(int index, const CTelegram& t) {
    CDoorInfo& d = comm_.device(index);
    comm_.acknowledge(t, index);
    comm_.db().insertSendAnswer(d, t);
    comm_.db().answerDeviceOk(d.lfnr);
    d.waiting = false;
    stampAnswer(d);
}

// Turns the answer to a pending 'Z' into a connection, for an acknowledgement as well as for a
// door state. Without GSM parameters the host number is passed on empty.
void QorReceiver::connectByInformation(int index, const CTelegram& t) {
    CDoorInfo& d = comm_.device(index);
    DriverParams* gsm = comm_.paramsOfKind(kChannelGsm);
    comm_.db().assignRemoteId({d.channelKind, d.channelAddress, d.addressNumber() + 1}, getParam("HostLonId"),
                       gsm ? gsm->getValue("HostNumber") : std::string());
    comm_.AddText(formatMessage(7081, d.addressNumber() + 1, d.channelAddress.c_str(), d.channelKind, d.subDevice,
                          d.uidCpu.c_str()));
    // Marks from an earlier connection must not survive: the status handlers set them again as new
    // answers arrive.
    d.statusTime = 0;
    d.statusDone = {};
    d.firstMainStatus = 0;
    d.setGkFromByte(static_cast<std::uint8_t>(t.getGK()));
    d.connected = true;
}

void QorReceiver::receivedAck(int index, const CTelegram& t) {
    CDoorInfo& d = comm_.device(index);
    comm_.monitorReceivedAt(d, t);
    // An acknowledgement with a foreign FC gets its monitor line but completes nothing, so the
    // command goes on waiting. For GK 0x2B the error lines are left out while the setting is 0.
    if (!fcMatches(d, t)) {
        const bool quiet = t.getGK() == 0x2B && getSettingInt("FrameCouterLWQF80") == 0;
        if (!quiet) {
            comm_.AddText(7005);
            comm_.AddText(format(" Adr:= %d, FC_Tlg = %d, FC_ACK = %d", d.addressNumber(),
                           d.hasPendingBytes() ? d.pending->getFC() : 0, t.getFC()));
        }
        return;
    }
    if (!comm_.channelUsed()) comm_.noteActiveDevice(index);
    // The same 'Z' serves both directions, and the channel address decides: with an address the
    // device is connected, with an empty one it is taken offline and its stored statuses are
    // cleared.
    if (pendingIs(d, 'Z')) {
        if (!d.channelAddress.empty()) {
            connectByInformation(index, t);
        } else {
            comm_.AddText(formatMessage(7082, d.addressNumber() + 1, d.channelAddress.c_str(), d.channelKind, d.subDevice,
                                  d.uidCpu.c_str()));
            comm_.db().markDeviceOffline(d);
            comm_.db().clearHbqStatus(d);
            comm_.db().clearHbqIoStatus(d);
            comm_.db().trimHistoryPolling(d);
            d.gk = " 00";
            d.connected = false;
        }
    }
    if (pendingIs(d, 'C')) comm_.noteActiveDevice(index);
    // A poll has no queue row: its acknowledgement completes it all the same.
    if (d.lfnr == 0 || comm_.db().answerDeviceQueue(d, t)) {
        // Read only here, since a connection made above has just set the GK from this telegram.
        const int gk = d.typeCode();
        // Some rows are removed once acknowledged: 'x' and 'V' for type codes 7 and 43, and a 'V'
        // for any type code when the delete mark is set. A 'V' to type code 8 without the mark
        // keeps its answered row.
        if (((pendingIs(d, 'x') || pendingIs(d, 'V')) && (gk == 7 || gk == 43)) ||
            (pendingIs(d, 'V') && d.deleteMark != 0)) {
            comm_.db().deleteSendRow(d.lfnr);
            d.deleteMark = 0;
        }
        d.waiting = false;
        stampAnswer(d);
    }
}

void QorReceiver::receivedNack(int index, const CTelegram& t) {
    CDoorInfo& d = comm_.device(index);
    const int gk = d.typeCode();
    const std::uint8_t code = t.dataByte(1);
    // For type codes 41 and 42 these two codes are final: the row is answered at once, whatever
    // repeats are left.
    if ((gk == 41 || gk == 42) && pendingIs(d, 'V') && (code == 0x11 || code == 0x26)) {
        d.takeNack(&t);
        comm_.db().answerDeviceQueue(d, t);
        comm_.monitorReceivedAt(d, t);
        d.waiting = false;
        return;
    }
    // These codes are recorded as two hex digits, 0x1A as "1A", and end the wait without the
    // general handling below.
    if (pendingIs(d, 'z') && (code == 0x1A || code == 0x19 || code == 0x25 || code == 0x27)) {
        comm_.db().recordNack(d, format("%02X", code));
        d.waiting = false;
        comm_.monitorReceivedAt(d, t);
        return;
    }
    d.takeNack(&t);
    // While repeats are left the row stays unanswered and the device keeps waiting, so the command
    // can go out again.
    if (d.repeatsLeft == 0) {
        comm_.db().answerDeviceQueue(d, t);
        d.waiting = false;
    }
    // A 'z' refused with any other code does not use its repeats: everything pending for the
    // device is answered with this telegram's text.
    if (pendingIs(d, 'z')) {
        comm_.db().answerAllPending(d, t.hexText());
        d.waiting = false;
    }
    if (pendingIs(d, 'x')) comm_.db().deleteSendRow(d.lfnr);
    comm_.monitorReceivedAt(d, t);
}

void QorReceiver::receivedDoorState(int index, const CTelegram& t) {
    CDoorInfo& d = comm_.device(index);
    const int gk = d.typeCode();
    // A door state of type code 8 updates the panels unless it answers a matching 'D' request;
    // then only the first one after start-up does. The type code is tested before the start mark
    // is taken, so other devices do not use the mark up.
    bool panelDue = gk == 8;
    if (pendingIs(d, 'D')) {
        d.waiting = false;
        if (fcMatches(d, t)) {
            comm_.db().answerDeviceOk(d.lfnr);
            comm_.noteActiveDevice(index);
            d.releasePending();
            // The answer to a 'D' request updates the panels once after start-up.
            panelDue = gk == 8 && comm_.db().takePanelStart();
        }
    }
    if (panelDue) comm_.db().updateRw41Panel(d, t, comm_.deviceLookup());
    if (gk == 8) comm_.db().storeStatus(d, t);
    // A door state also proves that the device is reachable, so it completes a 'Z'. The row
    // expects an acknowledgement and gets a minimal one built here, whose fourth byte 0x51 is the
    // type 'Q'.
    if (pendingIs(d, 'Z')) {
        connectByInformation(index, t);
        comm_.db().answerDevicePending(d.lfnr, Array{0x00, 0x00, 0x00, 0x51, 0x08});
        d.waiting = false;
    }
    comm_.monitorReceivedAt(d, t);
    comm_.acknowledge(t, index);
}

bool QorReceiver::receivedStatus(int index, const CTelegram& t) {
    CDoorInfo& d = comm_.device(index);
    const int gk = d.typeCode();
    d.firstMainStatus = 1;
    // A request that has yet to go out cannot have been answered, hence the test of the send flag
    // besides the FC.
    if (pendingIs(d, 'D') && !d.sendPending && fcMatches(d, t)) {
        comm_.db().answerDeviceOk(d.lfnr);
        d.statusDone[1] = true;
        d.waiting = false;
        // For type code 5 this one answer settles all four status marks.
        if (gk == 5) d.statusDone[0] = d.statusDone[2] = d.statusDone[3] = true;
        comm_.noteActiveDevice(index);
    }
    // The panel logic compares with the status held before this one is stored.
    comm_.db().evaluateDoorPanel(d, t, comm_.deviceLookup());
    bool stored = false;
    if (d.isSetS()) {
        if (t.dataByte(0) == 2) stored = comm_.db().storeStatus(d, t);
        // The update stands left of the "||" so that it runs even when the status was already
        // stored; swapped, it would be skipped.
        stored = comm_.db().updateStatusExt(d, t) || stored;
    } else {
        stored = comm_.db().storeStatus(d, t);
    }
    // Only a stored status is acknowledged and shown on the monitor. The alarms are evaluated
    // either way.
    bool acknowledged = false;
    if (stored) {
        comm_.monitorReceivedAt(d, t);
        acknowledged = comm_.acknowledge(t, index);
    }
    comm_.db().evaluateAlarms(t, d);
    return acknowledged;
}

void QorReceiver::receivedHbqStatus(int index, const CTelegram& t) {
    CDoorInfo& d = comm_.device(index);
    const int gk = d.typeCode();
    // The answer is filed under the kind of status that was asked for, taken from the first data
    // byte of the pending request. For type codes 41 and 42 a request for 6 gives "6" and mark 2,
    // one for 3 gives "3" and mark 3; all else is filed as "0".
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
        comm_.db().answerDeviceOk(d.lfnr);
        d.waiting = false;
    }
    stampAnswer(d);
    if (comm_.db().storeHbqStatus(d, t, typeText)) {
        comm_.monitorReceivedAt(d, t);
        comm_.acknowledge(t, index);
    }
    // The device keeps this status even when storing it failed, and does so before the panel
    // states are sent.
    d.keepHbqStatus(&t);
    comm_.db().sendHbqPanelStates(d);
}

void QorReceiver::receivedHbqData(int index, const CTelegram& t) {
    CDoorInfo& d = comm_.device(index);
    // Data that no 'E' request asked for is still taken over and acknowledged, but it leaves the
    // device's waiting flag alone.
    if (!pendingIs(d, 'E')) {
        comm_.db().updateHbqExt(d, t);
        comm_.monitorReceivedAt(d, t);
        comm_.acknowledge(t, index);
        return;
    }
    if (!fcMatches(d, t)) return;
    // A row number means a command from the queue, whose row gets the answer. Zero means a poll:
    // its data goes to the I/O status, and it is acknowledged only when that was stored.
    if (d.lfnr != 0) {
        comm_.monitorReceivedAt(d, t);
        comm_.db().updateHbqExt(d, t);
        comm_.db().answerDeviceQueue(d, t);
        comm_.acknowledge(t, index);
        d.statusDone[1] = false;
    } else {
        comm_.db().answerDeviceOk(d.lfnr);
        comm_.db().updateHbqExt(d, t);
        if (comm_.db().storeHbqIoStatus(t, d)) {
            comm_.monitorReceivedAt(d, t);
            comm_.acknowledge(t, index);
        }
    }
    d.waiting = false;
}

void QorReceiver::receivedDataAnswer(int index, const CTelegram& t, bool needsPendingG) {
    CDoorInfo& d = comm_.device(index);
    comm_.monitorReceivedAt(d, t);
    if (needsPendingG && !pendingIs(d, 'G')) return;
    if (!fcMatches(d, t)) return;
    // The counter holds the parts still expected. With 3, the first two parts are stored and
    // acknowledged, leaving 2 and then 1, and the third completes the command. An end marker
    // completes it earlier.
    if (d.counter == 1 || lastPart(t)) {
        completeCommand(index, t);
    } else if (d.counter >= 2) {
        --d.counter;
        comm_.acknowledge(t, index);
        comm_.db().insertSendAnswer(d, t);
        stampAnswer(d);
    }
}

bool QorReceiver::process(const CTelegram& t, std::string_view sender) {
    if (!comm_.db().isConnected()) return false;
    // Handled before the device lookup, because a service-pin message names no device.
    if (t.isType('S')) {
        // A LON service-pin message: node id and program id; the remote id is the PC's LON id.
        comm_.db().registerLonNode(t.dataHexRange(0, 6), t.dataHexRange(6, 8), getParam("HostLonId"));
        comm_.monitorReceived(t);
        return comm_.acknowledge(t, -1);
    }
    const int index = comm_.findDeviceByTelegram(t);
    if (index < 0) {
        metrics::bump(comm_.countersOfUnknown(Protocol::Qor, sender).dropped[static_cast<std::size_t>(metrics::Drop::UnknownDevice)]);
        // The monitor line follows the limit of the error line, so a flood of unknown telegrams
        // fills neither; the drop is counted regardless.
        if (comm_.AddReceiveErrorText("7007", formatMessage(7007, std::string(sender).c_str()))) comm_.monitorReceived(t);
        return false;
    }
    CDoorInfo& d = comm_.device(index);
    metrics::TelegramCounters& counters = comm_.countersOf(d);
    // A LAN datagram counts only when it comes from the address the device is registered with.
    if (!sender.empty() && d.channelKind == kChannelLan && d.channelAddress != sender) {
        metrics::bump(counters.dropped[static_cast<std::size_t>(metrics::Drop::ForeignSender)]);
        if (foreignSenderLines_.due(sender, Clock::seconds()))
            comm_.AddText(format("Telegramm von fremder Adresse IP:%s fuer Tuer %05d (IP:%s) verworfen.",
                           std::string(sender).c_str(), d.addressNumber() + 1, d.channelAddress.c_str()));
        return false;
    }
    metrics::bump(counters.received);
    // Qor telegrams of an EQor device are counted and shown, but never matched to its pending
    // command here.
    if (d.isEqor()) {
        comm_.monitorReceivedAt(d, t);
        return false;
    }
    // An answer is what ends the device's wait for its pending command.
    const bool waited = d.waiting;
    const bool handled = processFor(index, t);
    // Compares the flag before and after: an unrequested telegram or an early part of a longer
    // answer does not count, so an answer in several parts counts once.
    if (waited && !d.waiting) metrics::bump(counters.answered);
    return handled;
}

bool QorReceiver::processFor(int index, const CTelegram& t) {
    CDoorInfo& d = comm_.device(index);
    // What it sent may connect it, give its kind or start its intervals anew.
    comm_.deviceChanged(index);
    const int ft = t.getType();
    switch (ft) {
        case 'A': case 'F': case 'I': case 'L': case 'M': case 'R': case 'T': case 'U': case 'W': case 'l':
            receivedDataAnswer(index, t, true);
            return true;
        // Unlike the types above, 'x' is accepted without a pending 'G'; the FC must still match.
        case 'x':
            receivedDataAnswer(index, t, false);
            return true;
        case 'B':
            receivedHbqData(index, t);
            return true;
        case 'H':
            if (pendingIs(d, 'P') && fcMatches(d, t)) {
                // For type codes 41 and 42 the data is kept as a send answer too, ahead of the
                // answer to the row.
                if (d.typeCode() == 41 || d.typeCode() == 42) comm_.db().insertSendAnswer(d, t);
                comm_.db().answerDeviceQueue(d, t);
                d.waiting = false;
                stampAnswer(d);
                comm_.monitorReceivedAt(d, t);
                comm_.acknowledge(t, index);
            }
            return true;
        case 'K':
            // Ends a 'G' request with a plain OK on its row; no answer data is stored.
            if (pendingIs(d, 'G') && !d.isWum()) {
                comm_.db().answerDeviceOk(d.lfnr);
                d.waiting = false;
                stampAnswer(d);
                comm_.monitorReceivedAt(d, t);
                comm_.acknowledge(t, index);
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
            // The command is passed on before the status is stored, and also when storing fails.
            comm_.db().sendCommand(d, t, comm_.deviceLookup());
            if (comm_.db().storeStatus(d, t)) {
                comm_.monitorReceivedAt(d, t);
                comm_.acknowledge(t, index);
            }
            comm_.db().evaluateAlarms(t, d);
            return true;
        default:
            // Other types are only shown: no acknowledgement goes out and the pending command
            // stays as it is.
            comm_.monitorReceivedAt(d, t);
            return false;
    }
}

}  // namespace quelnet
