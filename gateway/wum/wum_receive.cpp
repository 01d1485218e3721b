// What the Wum devices send, applied to the device table and the tables:
// reports are stored, answer a pending information row and release the
// status request. Runs under the ACK mutex of the receive hand-off.
#include <string>

#include "base/messages.h"
#include "gateway/quelnet_comm.h"
#include "gateway/wum/wum_handler.h"
#include "telegram/wum_telegram.h"

namespace quelnet {

WumReceiveContext WumHandler::receiveContext() {
    WumReceiveContext c;
    c.findByChannelAddress = [this](const std::string& address) { return findByChannelAddress(address); };
    c.pending = [this](int index) {
        const CDoorInfo& d = gw_.device(index);
        WumPending p;
        if (d.hasPendingBytes()) {
            p.group = d.pending->getGroup();
            p.key = d.pending->getKey();
        }
        p.waiting = d.waiting;
        p.lfnr = d.lfnr;
        return p;
    };
    return c;
}

void WumHandler::receive(std::span<const std::uint8_t> bytes, std::string_view sender) {
    const WumClass c = classifyWum(bytes, sender, receiveContext());
    // The receive parser never hands over less, but other callers may.
    if (c.route == WumRoute::TooShort) {
        metrics::bump(gw_.countersOfUnknown(Protocol::Wum, sender).dropped[static_cast<std::size_t>(metrics::Drop::TooShort)]);
        gw_.AddReceiveErrorText("too-short", format("Fehler: Wum-Telegramm zu kurz (%d Bytes), verworfen. IP:%s",
                                                    static_cast<int>(bytes.size()), std::string(sender).c_str()));
        return;
    }
    if (!gw_.dbConnected()) return;
    const WumTelegram t(bytes.data(), bytes.size());
    if (c.route == WumRoute::UnknownSender) {
        metrics::bump(gw_.countersOfUnknown(Protocol::Wum, sender).dropped[static_cast<std::size_t>(metrics::Drop::UnknownDevice)]);
        if (gw_.AddReceiveErrorText("7007", formatMessage(7007, std::string(sender).c_str()))) gw_.monitorReceived(t);
        return;
    }
    CDoorInfo& d = gw_.device(c.index);
    metrics::TelegramCounters& counters = gw_.countersOf(d);
    metrics::bump(counters.received);
    if (c.route == WumRoute::Shown) {
        gw_.monitorReceivedAt(d, t);
        return;
    }
    CQorDb& db = gw_.db();
    d.firstMainStatus = 1;
    // A report shows the device reachable: after an information row cleared
    // the mark, status requests go on.
    d.connected = true;
    if (c.answersRow) db.answerWumSend(d.makePendingAckReply()->hexText(), std::to_string(d.lfnr));
    db.setDeviceSubDoor(d.addressNumber() + 1, d.typeCode(), static_cast<std::uint8_t>(t.dataByte(0)));
    db.assertModuleLamp(d, t, gw_.deviceLookup());
    if (db.storeStatus(d, t)) gw_.monitorReceivedAt(d, t);
    if (c.releases) {
        if (d.waiting) metrics::bump(counters.answered);
        d.waiting = false;
        d.releasePending();
        owned_.erase(&d);
    }
}

}  // namespace quelnet
