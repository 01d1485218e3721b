// What the Wum devices send: the device is the one behind the datagram's
// source address (of two devices behind one address the first gets every
// report); status reports are stored and release the status request or
// answer a pending information row. Runs under the ACK mutex of the receive
// hand-off.
#include <string>

#include "app/messages.h"
#include "gateway/quelnet_comm.h"
#include "gateway/wum_handler.h"
#include "telegram/wum_telegram.h"

namespace quelnet {

void WumHandler::receive(std::span<const std::uint8_t> bytes, std::string_view sender) {
    // The receive parser never hands over less, but other callers may.
    if (bytes.size() < kWumMinReceived) {
        gw_.AddText(format("Fehler: Wum-Telegramm zu kurz (%d Bytes), verworfen. IP:%s", static_cast<int>(bytes.size()),
                           std::string(sender).c_str()));
        return;
    }
    if (!gw_.dbConnected()) return;
    const WumTelegram t(bytes.data(), bytes.size());
    const int index = findByChannelAddress(std::string(sender));
    if (index < 0) {
        gw_.monitorReceived(t);
        gw_.AddText(formatMessage(7007, std::string(sender).c_str()));
        return;
    }
    CDoorInfo& d = gw_.device(index);
    if (t.getKey() != kWumKeyStatusReport) {
        gw_.monitorReceivedAt(d, t);
        return;
    }
    CQorDb& db = gw_.db();
    d.firstMainStatus = 1;
    // A report answers a pending information row, only while the device waits for it.
    const bool answersRow = d.waiting && d.lfnr != 0 && d.hasPendingBytes() && d.pending->getGroup() == kTypeInfoZ;
    if (answersRow) db.answerWumSend(d.makePendingAckReply()->hexText(), std::to_string(d.lfnr));
    db.setDeviceSubDoor(d.addressNumber() + 1, d.typeCode(), static_cast<std::uint8_t>(t.dataByte(0)));
    db.assertModuleLamp(d, t, gw_.deviceLookup());
    if (db.storeStatus(d, t)) gw_.monitorReceivedAt(d, t);
    if (answersRow || (d.hasPendingBytes() && d.pending->getKey() == kWumKeyStatusRequest)) {
        d.waiting = false;
        d.releasePending();
        owned_.erase(&d);
    }
}

}  // namespace quelnet
