// What the EQor devices send back: monitored and broadcast traffic told
// apart, answers matched to the device's pending request, the 'Q'
// acknowledgement, queue rows, status, HBQ and panel tables. Runs under the
// ACK mutex of the receive hand-off.
#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "gateway/eqor/eqor_handler.h"
#include "gateway/quelnet_comm.h"
#include "platform/clock.h"
#include "telegram/eqor_telegram.h"
#include "telegram/hex_text.h"

namespace quelnet {
namespace {

constexpr const char* kNoCpu = " 00 00 00 00";

// A request whose bytes were emptied is of no type, so a late answer finds nothing to match.
bool pendingIs(const CDoorInfo& d, int type) {
    return d.hasPendingBytes() && d.pending->isType(static_cast<std::uint8_t>(type));
}

bool fcMatches(const CDoorInfo& d, const CTelegram& t) { return d.hasPendingBytes() && d.pending->getFC() == t.getFC(); }

// The pending request is of `type` and the answer carries its frame counter.
bool matches(const CDoorInfo& d, int type, const CTelegram& t) { return pendingIs(d, type) && fcMatches(d, t); }

// Called for each part of a longer answer, so that the waiting time is measured from the latest
// part and not from the request.
void stampSend(CDoorInfo& d) {
    d.lastSendMillisOfDay = localMillisOfDay();
    d.statusTime = d.lastSendTime = Clock::seconds();
}

}  // namespace

// The raw bytes are classified before a telegram is built from them, and only the Handle route can
// change a device's request or state. The other routes end in a monitor line, a drop count or
// nothing at all.
void EqorHandler::receive(std::span<const std::uint8_t> bytes, std::string_view sender) {
    if (lanDebug() > 0 && !sender.empty())
        gw_.AddText("EQOR <- IP:" + std::string(sender) + toHexText(bytes.data(), bytes.size()));
    const EqorClass c = classifyEqor(bytes, sender, receiveContext());
    if (c.route == EqorRoute::TooShort) {
        // No device is known at this point, so the drop is counted by protocol and sender.
        metrics::bump(gw_.countersOfUnknown(Protocol::EQor, sender).dropped[static_cast<std::size_t>(metrics::Drop::TooShort)]);
        gw_.AddReceiveErrorText("too-short", format("Fehler: EQor-Telegramm zu kurz (%d Bytes), verworfen. IP:%s",
                                                    static_cast<int>(bytes.size()), std::string(sender).c_str()));
        return;
    }
    const EQorTelegram t(bytes.data(), bytes.size());
    switch (c.route) {
        case EqorRoute::Monitored:
            gw_.monitorEqorReceived(t, "   --- MONITORED ---");
            return;
        case EqorRoute::BroadcastShown:
            gw_.monitorEqorReceived(t, "   --- BROADCAST ---");
            return;
        case EqorRoute::Monitoring:
            gw_.monitorEqorReceived(t, "   --- MONITORING ---");
            return;
        case EqorRoute::ForeignSender: {
            const CDoorInfo& d = gw_.device(c.index);
            metrics::bump(gw_.countersOf(d).dropped[static_cast<std::size_t>(metrics::Drop::ForeignSender)]);
            // The drop counter above takes in each such telegram, while the text line appears only
            // when foreignLines_ lets it through for this sender.
            if (foreignLines_.due(sender, Clock::seconds()))
                gw_.AddText(format("EQor-Telegramm von fremder Adresse IP:%s fuer Tuer %05d (IP:%s) verworfen.",
                                   std::string(sender).c_str(), d.addressNumber() + 1, d.channelAddress.c_str()));
            return;
        }
        case EqorRoute::Handle: {
            CDoorInfo& d = gw_.device(c.index);
            metrics::TelegramCounters& counters = gw_.countersOf(d);
            metrics::bump(counters.received);
            // Comparing the flag before and after handle() counts a request as answered once, at
            // the part that ends the wait, however many parts came before it.
            const bool waited = d.waiting;
            d.broadcastNote = c.broadcast;
            handle(c.index, t, c.broadcast);
            if (waited && !d.waiting) metrics::bump(counters.answered);
            return;
        }
        default:
            return;
    }
}

void EqorHandler::ack(int index, const CTelegram& t) {
    CDoorInfo& d = gw_.device(index);
    if (!t.isType('S')) d.lastSendMillisOfDay = localMillisOfDay();
    if (const auto reply = CDoorInfo::makeAckReply(t)) gw_.monitorEqorSent(d, *reply);
    gw_.acknowledge(t, index);
}

// The reply is made from the pending request, so call this before the request is released. With
// lfnr 0 no row is written, and the callers end the wait all the same.
void EqorHandler::answerWithQ(CDoorInfo& d) {
    if (d.lfnr != 0) gw_.db().answerEqorSend(d.makePendingAckReply()->hexText(), std::to_string(d.lfnr));
}

// Here the row gets the received telegram itself, so whoever reads the answer sees the device's
// own data and not just an acknowledgement.
void EqorHandler::answerWithTelegram(CDoorInfo& d, const CTelegram& t) {
    if (d.lfnr != 0) gw_.db().answerEqorSend(t.hexText(), std::to_string(d.lfnr));
}

// The type byte picks the handler; whether the telegram is an answer or a report of the device's
// own is decided there, from the pending request, mostly by its frame counter too. A type not
// listed is shown in the monitor but neither acknowledged nor stored.
void EqorHandler::handle(int index, const CTelegram& t, bool broadcast) {
    CDoorInfo& d = gw_.device(index);
    switch (t.getType()) {
        case 'A': case 'F': case 'I': case 'L': case 'M': case 'R': case 'T': case 'U': case 'W': case 'l':
            dataPart(index, t, broadcast);
            return;
        case 'B':
            hbqData(index, t, broadcast);
            return;
        case 'H':
            // An 'H' that does not fit a waiting 'P' is dropped without a monitor line or an
            // acknowledgement.
            if (matches(d, 'P', t) && d.waiting) {
                answerWithTelegram(d, t);
                d.waiting = false;
                d.answerTime = Clock::seconds();
                gw_.monitorReceivedAt(d, t, broadcast);
                ack(index, t);
            }
            return;
        case 'K':
            // 'K' ends a pending 'G' whatever its frame counter.
            if (pendingIs(d, 'G') && !d.isWum() && d.waiting) {
                answerWithQ(d);
                d.waiting = false;
                d.answerTime = Clock::seconds();
                gw_.monitorReceivedAt(d, t, broadcast);
                ack(index, t);
            }
            return;
        case 'N':
            nack(index, t, broadcast);
            return;
        case 'Q':
            ackReceived(index, t, broadcast);
            return;
        case 'V':
            doorState(index, t, broadcast);
            return;
        case 'X':
            mainStatus(index, t, broadcast);
            return;
        case 'Y':
            hbqStatus(index, t, broadcast);
            return;
        case 's':
            gw_.monitorReceivedAt(d, t, broadcast);
            // Parts are stored only while the device waits for its 's'
            // request; each counts it down, the last completes the row.
            if (!d.waiting || !matches(d, 's', t)) return;
            gw_.db().insertSendAnswer(d, t);
            stampSend(d);
            // With counter at 3, the first two parts lower it to 1 and leave the wait running; the
            // third answers the row and ends it.
            if (d.counter > 1) {
                --d.counter;
                return;
            }
            answerWithQ(d);
            d.answerTime = Clock::seconds();
            d.waiting = false;
            return;
        case 'u':
            information(index, t, broadcast);
            return;
        case 'x':
            configPart(index, t, broadcast);
            return;
        default:
            gw_.monitorReceivedAt(d, t, broadcast);
            return;
    }
}

// Takes the parts of the answer to a 'G'. Parts that come without a matching, waiting 'G' are
// shown in the monitor only.
void EqorHandler::dataPart(int index, const CTelegram& t, bool broadcast) {
    CDoorInfo& d = gw_.device(index);
    gw_.monitorReceivedAt(d, t, broadcast);
    if (!matches(d, 'G', t) || !d.waiting) return;
    // The transfer ends at the last counted part or at an 'M' whose tail word is 0xFFFF, which
    // closes it early. With counter at 5, such an 'M' as the second part still completes the row.
    const bool final = d.counter == 1 || (t.hasType() && t.isType('M') && t.tailWord() == 0xFFFF);
    if (final) {
        ack(index, t);
        gw_.db().insertSendAnswer(d, t);
        answerWithQ(d);
        d.waiting = false;
        // With counter at 0, a part that is not the closing 'M' is neither stored nor
        // acknowledged; it only renews the send time below.
        d.answerTime = Clock::seconds();
    } else if (d.counter > 1) {
        --d.counter;
        ack(index, t);
        gw_.db().insertSendAnswer(d, t);
    }
    stampSend(d);
}

// Without a pending 'E' the data is a report, stored and acknowledged at once. With one, the frame
// counter must fit, or the telegram is dropped without a monitor line. A fitting answer ends the
// wait, whether or not a queue row asked for it.
void EqorHandler::hbqData(int index, const CTelegram& t, bool broadcast) {
    CDoorInfo& d = gw_.device(index);
    CQorDb& db = gw_.db();
    if (!pendingIs(d, 'E')) {
        db.storeHbqExt(d, t);
        gw_.monitorReceivedAt(d, t, broadcast);
        ack(index, t);
        return;
    }
    if (!fcMatches(d, t)) return;
    if (d.lfnr != 0) {
        gw_.monitorReceivedAt(d, t, broadcast);
        db.storeHbqExt(d, t);
        if (d.waiting) answerWithTelegram(d, t);
        ack(index, t);
    } else {
        // No queue row is behind this request, so nothing is answered; the acknowledgement depends
        // on storeHbqIoStatus() reporting success.
        db.storeHbqExt(d, t);
        if (db.storeHbqIoStatus(t, d)) {
            gw_.monitorReceivedAt(d, t, broadcast);
            ack(index, t);
        }
    }
    d.waiting = false;
}

// The frame counter is not compared: a NACK is taken against whatever request is pending. What
// follows depends on channelUsed(), on the type of that request and on the repeats it has left.
void EqorHandler::nack(int index, const CTelegram& t, bool broadcast) {
    CDoorInfo& d = gw_.device(index);
    if (!gw_.channelUsed()) {
        if (!pendingIs(d, 'z')) {
            gw_.rotationIndex = index;
            // A 't' with repeats left goes on waiting and its row stays open; any other waiting
            // request ends with this NACK as its answer.
            if (!(pendingIs(d, 't') && d.repeatsLeft > 0) && d.waiting) {
                answerWithTelegram(d, t);
                d.waiting = false;
            }
        }
    } else if (pendingIs(d, 'z')) {
        // answered below
    } else if (pendingIs(d, 't') && t.isConfigAnswer3()) {
        if (d.waiting) answerWithTelegram(d, t);
        d.waiting = false;
    } else if (pendingIs(d, 'V') && t.size() > 13 && t.dataByte(1) == 0x11) {
        if (d.waiting) answerWithTelegram(d, t);
        d.waiting = false;
        gw_.monitorReceivedAt(d, t, broadcast);
        return;
    } else {
        d.takeNack(&t);
        // While repeats are left the request goes on waiting, and this NACK does not reach the
        // row. Alarms are evaluated in either case.
        if (d.repeatsLeft == 0 && d.waiting) {
            answerWithTelegram(d, t);
            d.waiting = false;
        }
        gw_.db().evaluateAlarms(t, d);
    }
    if (pendingIs(d, 'z')) gw_.db().recordNack(d, "1A");
    // For type codes 7 and 0x2B a refused 'x' takes its row out of the device queue, as
    // ackReceived() does for an accepted one.
    if (pendingIs(d, 'x') && (d.typeCode() == 7 || d.typeCode() == 0x2B) && d.lfnr != 0)
        gw_.db().deleteDeviceQueueRow(d);
    gw_.monitorReceivedAt(d, t, broadcast);
}

// The checks run in order: the monitor line is written in any case, a foreign frame counter gives
// message 7005, and only a device still waiting goes further. The row is answered last, once the
// effects of the acknowledged request are in the record.
void EqorHandler::ackReceived(int index, const CTelegram& t, bool broadcast) {
    CDoorInfo& d = gw_.device(index);
    gw_.monitorReceivedAt(d, t, broadcast);
    if (!fcMatches(d, t)) {
        gw_.AddText(7005);
        return;
    }
    // A late or repeated acknowledgement finds the row answered already.
    if (!d.waiting) return;
    CQorDb& db = gw_.db();
    // The channel address tells the two uses of 'Z' apart: empty means the device has been
    // disconnected, anything else that it is connected.
    if (pendingIs(d, 'Z')) {
        if (d.channelAddress.empty()) {
            gw_.AddText(formatMessage(7082, d.addressNumber() + 1, d.channelAddress.c_str(), d.portValue(),
                                      d.subDevice, d.uidCpu.c_str()));
            db.markDeviceOffline(d);
            db.clearHbqStatus(d);
            db.clearHbqIoStatus(d);
            db.trimHistoryPolling(d);
            d.gk = " 00";
            d.connected = false;
            // The reset of gk and connected alters what polls and handlers go by, so their
            // schedules have to be looked at afresh.
            gw_.deviceChanged(index);
        } else {
            gw_.AddText(formatMessage(7081, d.addressNumber() + 1, d.channelAddress.c_str(), d.portValue(),
                                      d.subDevice, d.uidCpu.c_str()));
            // As in connectDevice(), a zero time makes the next status overdue at once.
            d.statusTime = 0;
            d.statusDone[0] = false;
            d.connected = true;
        }
    } else if (pendingIs(d, 'C')) {
        gw_.rotationIndex = index;
        gw_.noteActiveDevice(index);
    }
    const int gk = d.typeCode();
    if (((gk == 7 || gk == 0x2B) && (pendingIs(d, 'x') || pendingIs(d, 'V'))) ||
        (pendingIs(d, 'V') && d.deleteMark != 0)) {
        // The panel row is the gateway's own: it leaves the table it came from.
        if (d.lfnr != 0) db.deleteDeviceQueueRow(d);
        // The mark is used up here; left standing, it would also delete the row of the next 'V'.
        d.deleteMark = 0;
    }
    // An 's' still expecting parts stores this telegram as one of them and waits on; the row is
    // answered only when counter is down to 1.
    if (pendingIs(d, 's') && d.counter > 1) {
        --d.counter;
        db.insertSendAnswer(d, t);
        stampSend(d);
        return;
    }
    answerWithTelegram(d, t);
    d.waiting = false;
    d.answerTime = Clock::seconds();
}

void EqorHandler::doorState(int index, const CTelegram& t, bool broadcast) {
    CDoorInfo& d = gw_.device(index);
    CQorDb& db = gw_.db();
    const bool rw41 = d.typeCode() == 8;
    // A door state ends the wait only for what it answers: the status
    // request, or a panel request with its frame counter. Any other is a
    // report; a command waits on for its own answer.
    if (matches(d, 'D', t)) {
        if (d.waiting) answerWithQ(d);
        d.waiting = false;
        if (!gw_.channelUsed()) gw_.noteActiveDevice(index);
        // Only after answerWithQ(), which builds its reply from this request.
        d.releasePending();
        // takePanelStart() is asked only for type code 8, so other devices do not use up the
        // start. The report branch below updates the panel without asking.
        if (rw41 && db.takePanelStart()) db.updateRw41Panel(d, t, gw_.deviceLookup());
    } else {
        if (matches(d, 'V', t) && d.waiting) {
            answerWithTelegram(d, t);
            d.waiting = false;
            d.answerTime = Clock::seconds();
        }
        if (rw41) db.updateRw41Panel(d, t, gw_.deviceLookup());
    }
    if (rw41) db.storeStatus(d, t);
    gw_.monitorReceivedAt(d, t, broadcast);
    ack(index, t);
}

// An 'X' can be the answer to a 'D' or a report. Both run through the same storing, panel and
// alarm steps; only the answer also closes a queue row.
void EqorHandler::mainStatus(int index, const CTelegram& t, bool broadcast) {
    CDoorInfo& d = gw_.device(index);
    CQorDb& db = gw_.db();
    d.firstMainStatus = 1;
    // With sendPending up the 'D' has yet to go out, so this status cannot be its answer.
    if (matches(d, 'D', t) && !d.sendPending && d.waiting) {
        answerWithQ(d);
        d.waiting = false;
    }
    db.evaluateDoorPanel(d, t, gw_.deviceLookup());
    db.setDeviceSubDoor(d.addressNumber() + 1, d.typeCode(), static_cast<std::uint8_t>(t.dataByte(0)));
    bool stored = false;
    if (oneOf(d.typeCode(), {0x04, 0x0C, 0x0D, 0x12, 0x1B, 0x1C, 0x29, 0x2A})) {
        // For these type codes a first data byte of 1 also updates the plain status, but `stored`,
        // and with it the acknowledgement, follows the extended one alone.
        if (t.dataByte(0) == 1) db.storeStatus(d, t);
        // An unchanged extended status writes nothing and is not acknowledged again.
        stored = db.storeExtendedStatus(d, t);
    } else {
        stored = db.storeStatus(d, t);
    }
    // A status that stored nothing is neither shown nor acknowledged, yet its alarms are still
    // evaluated below.
    if (stored) {
        gw_.monitorReceivedAt(d, t, broadcast);
        ack(index, t);
    }
    db.evaluateAlarms(t, d);
    if (!gw_.channelUsed()) {
        gw_.markDeviceActive(index);
        d.answerTime = Clock::seconds();
    }
}

void EqorHandler::hbqStatus(int index, const CTelegram& t, bool broadcast) {
    CDoorInfo& d = gw_.device(index);
    CQorDb& db = gw_.db();
    if (matches(d, 'E', t) && d.waiting) {
        answerWithQ(d);
        d.statusDone[0] = true;
        d.waiting = false;
        d.answerTime = Clock::seconds();
        d.configuration = false;
    }
    if (db.storeHbqStatus(d, t, "0")) {
        gw_.monitorReceivedAt(d, t, broadcast);
        ack(index, t);
    }
    // sendHbqPanelStates() is given only the record, so the telegram has to be kept there first.
    d.keepHbqStatus(&t);
    db.sendHbqPanelStates(d);
}

// Every 'x' is acknowledged and stored, asked for or not. A waiting 'v' is closed by the first
// one, without a look at the frame counter; later parts then find no wait and are just stored.
void EqorHandler::configPart(int index, const CTelegram& t, bool broadcast) {
    CDoorInfo& d = gw_.device(index);
    if (pendingIs(d, 'v') && d.isEqor() && d.waiting) {
        answerWithQ(d);
        d.waiting = false;
        d.configuration = true;
    }
    d.answerTime = Clock::seconds();
    gw_.monitorReceivedAt(d, t, broadcast);
    ack(index, t);
    gw_.db().storeConfigStatus(d, t);
}

// The acknowledgement goes out before the check, so a telegram nobody asked for is acknowledged
// too but leaves uidCpu and subDevice as they were.
void EqorHandler::information(int index, const CTelegram& t, bool broadcast) {
    CDoorInfo& d = gw_.device(index);
    gw_.monitorReceivedAt(d, t, broadcast);
    ack(index, t);
    // The information is taken only by the device that waits for its 'w',
    // and only from the CPU that request went to (any, when it was asked
    // without a CPU id): never is one door given another door's id.
    const std::string von = t.sourceTextReversed();
    // Stays empty when no 'w' is pending. A request to " 00 00 00 00" accepts any sender, one to "
    // 12 34 56 78" only the sender of that text.
    const std::string asked = pendingIs(d, 'w') ? d.pending->destinationTextReversed() : std::string();
    const bool requested = d.waiting && pendingIs(d, 'w') && (asked == kNoCpu || equalsNoCase(asked, von));
    if (!requested) {
        if (infoLines_.due(von, Clock::seconds()))
            gw_.AddText(format("EQor: Information von %s ohne offene Anfrage, nicht verwendet.", von.c_str()));
        return;
    }
    if (!gw_.channelUsed()) {
        gw_.currentDevice = index;
        gw_.rotationIndex = index;
        gw_.db().trimHistoryPolling(d);
    }
    d.uidCpu = von;
    d.subDevice = static_cast<std::uint8_t>(t.getDN());
    const std::int64_t now = Clock::seconds();
    // All four times start from now, so polls that count from them wait a full interval after the
    // device has identified itself.
    d.statusTime = d.lastSendTime = now;
    d.answerTime = d.ePollTime = now;
    d.waiting = false;
    d.connected = true;
    answerWithTelegram(d, t);
}

}  // namespace quelnet
