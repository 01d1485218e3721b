/*
 * Decides for each telegram to a LAN device whether it is answered locally, replaced by another
 * telegram or sent as it is. sendLAN does this work, and its result tells send whether the
 * device's sendPending flag may be cleared. Telegrams and acknowledgements both leave through
 * sendFrameTo, which builds the frame and passes it to the transport's sendFrame. open must run
 * before send, because sendLAN uses the stored gateway unchecked.
 */
#include "transport/lan/lan_channel.h"

#include <vector>

#include "base/messages.h"
#include "gateway/quelnet_comm.h"
#include "telegram/wum_telegram.h"

namespace quelnet {

bool LanChannel::open(QuelnetComm& gateway) {
    gateway_ = &gateway;
    askedToOpen_ = true;
    const DriverParams* params = gateway.lanParams();
    const int rw87 = params ? params->getInt("TimeLiveRW87") : -1;
    if (rw87 < 1) gateway.AddText(9028);
    else gateway.AddText(formatMessage(9027, rw87));
    return openTransport(gateway);
}

// askedToOpen_ is set even when the transport fails to open, so the closing message follows each
// attempt once; a repeated close adds none.
void LanChannel::close() {
    closeTransport();
    if (askedToOpen_ && gateway_) gateway_->AddText(7126);
    askedToOpen_ = false;
}

bool LanChannel::send(int index, const CTelegram& telegram) {
    if (!sendLAN(index, telegram)) return false;
    gateway_->device(index).sendPending = false;
    return true;
}

// The protocol is taken from the reply here, whereas sendLAN uses the device's own.
bool LanChannel::acknowledge(int index, const CTelegram& reply) {
    if (!gateway_ || index < 0) return false;
    return sendFrameTo(gateway_->device(index), reply.protocol(), reply);
}

bool LanChannel::sendFrameTo(const CDoorInfo& d, Protocol protocol, const CTelegram& telegram) {
    if (d.channelKind != kChannelLan) return false;
    std::vector<std::uint8_t> frame(telegram.frameCapacity());
    // The buffer starts at the largest possible frame size and is cut to the length buildFrame
    // reports, so no unused bytes are sent.
    frame.resize(telegram.buildFrame(frame));
    return sendFrame(protocol, d.channelAddress, d.lanPort, frame);
}

bool LanChannel::sendLAN(int index, const CTelegram& given) {
    QuelnetComm& gw = *gateway_;
    CDoorInfo& d = gw.device(index);
    if (d.channelKind != kChannelLan) return false;
    // Returning true drops a telegram without a type: it is reported once and not left pending.
    if (!given.hasType()) {
        gw.AddText(format("Error:Telegram lenght failure len= %d", given.size()));
        d.sendPending = false;
        return true;
    }
    const CTelegram* toSend = &given;
    // Owns the replacement that toSend may point to, so it has to live until the frame is sent.
    std::unique_ptr<CTelegram> built;
    const bool typeZ = given.isType('Z');
    if (typeZ) {
        if (given.isDataZero()) {
            gw.disconnectDevice(index);
            return true;
        }
        if (d.isWum()) {
            gw.monitorLanSent(d);
            built = d.makeTelegram(0x12, " 00 00 00 01");
            // The cast relies on makeTelegram giving a WumTelegram for a Wum device.
            static_cast<WumTelegram&>(*built).setLenFromData();
        } else {
            built = d.makeTelegram(0x43);
        }
        toSend = built.get();
        gw.monitorLanSent(d);
    } else if (given.isTypeVWithGKZero()) {
        gw.applyLocalSettings(given, index);
        return true;
    }
    if (typeZ && d.isEqor() && (d.uidCpu.empty() || d.uidCpu == " 00 00 00 00")) {
        gw.db().answerDeviceQueue(d, *d.makeTelegram(0x4E, " 00 00"));
        d.waiting = d.sendPending = false;
    }
    // Nothing sent (port not open, AES refused, socket error): no positive
    // answer is written; the device stays pending and its row is answered by
    // the time-out like any other.
    if (!sendFrameTo(d, d.protocol(), *toSend)) return false;
    if (!given.isType(0x51)) d.sendPending = false;

    if (d.isEqor() && given.isType(0x7A)) {
        gw.handOverToEqor(d);
    } else if (d.isWum()) {
        // A pending 0x12 telegram or one of group 0x5A keeps waiting; for the others, sending
        // alone counts as the answer and the acknowledgement is written at once.
        const bool keep = d.pending && (d.pending->isType(0x12) || d.pending->getGroup() == 0x5A);
        if (!keep) {
            gw.db().answerDeviceQueue(d, *d.makePendingAckReply());
            d.waiting = false;
        }
    } else if (given.isType(0x7A)) {
        gw.answerFromDevice(index);
    }
    return true;
}

}  // namespace quelnet
