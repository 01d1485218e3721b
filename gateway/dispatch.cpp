// The send dispatch: one sweep over the device table hands every pending
// telegram to its device's channel within the channel's block limit.
#include <vector>

#include "app/messages.h"
#include "app/settings.h"
#include "gateway/quelnet_comm.h"

namespace quelnet {

bool QuelnetComm::sendSerial(const CTelegram* telegram, int index) {
    // No serial channel is open in this build: nothing is written.
    (void)telegram;
    (void)index;
    return false;
}

bool QuelnetComm::sendLAN(int index, const CTelegram& given) {
    CDoorInfo& d = device(index);
    if (d.channelKind != kChannelLan) return false;
    if (!given.hasType()) {
        AddText(format("Error:Telegram lenght failure len= %d", given.size()));
        d.sendPending = false;
        return true;
    }
    std::vector<std::uint8_t> frame(given.frameCapacity());
    frame.resize(given.buildFrame(frame));

    const bool typeZ = given.isType('Z');
    if (typeZ) {
        if (given.isDataZero()) {
            disconnectDevice(index);
            return true;
        }
        std::unique_ptr<CTelegram> built;
        if (d.isWum()) {
            monitorLanSent(d);
            built = d.makeTelegram(0x12, " 00 00 00 01");
        } else {
            built = d.makeTelegram(0x43);
        }
        frame.assign(built->frameCapacity(), 0);
        frame.resize(built->buildFrame(frame));
        monitorLanSent(d);
    } else if (given.isTypeVWithGKZero()) {
        applyLocalSettings(given, index);
        return true;
    }
    if (typeZ && d.isEqor() && (d.uidCpu.empty() || d.uidCpu == " 00 00 00 00")) {
        db_.answerDeviceQueue(d, *d.makeTelegram(0x4E, " 00 00"));
        d.waiting = d.sendPending = false;
    }
    if (lanChannel_) lanChannel_->sendFrame(d.protocol(), d.channelAddress, d.lanPort, frame);
    if (!given.isType(0x51)) d.sendPending = false;

    if (d.isEqor() && given.isType(0x7A)) {
        handOverToEqor(d);
    } else if (d.isWum()) {
        const bool keep = d.pending && (d.pending->isType(0x12) || d.pending->getGroup() == 0x5A);
        if (!keep) {
            db_.answerDeviceQueue(d, *d.makePendingAckReply());
            d.waiting = false;
        }
    } else if (given.isType(0x7A)) {
        answerFromDevice(index);
    }
    return true;
}

void QuelnetComm::SendToDevice() {
    // A sweep that ended at the block limit resumes at the device it stopped
    // at: devices early in the table that always have a new command must not
    // keep the later ones from ever being sent (their commands would run into
    // their time-out unsent).
    const int count = deviceCount();
    const int start = sweepStart_ < count ? sweepStart_ : 0;
    sweepStart_ = 0;
    for (int step = 0; step < count; ++step) {
        const int i = (start + step) % count;
        CDoorInfo& d = device(i);
        if (!d.sendPending) continue;
        DriverParams* params = paramsOfKind(d.channelKind);
        // The serial line and the LON path are not part of this build: a
        // device reached that way stays pending until its time-out.
        if (d.channelKind == kChannelLan && !d.pending) {
            AddText("Error:Telegram lenght failure len= 0");
            d.sendPending = false;
        } else if (d.channelKind == kChannelLan) {
            if (params && params->blockLimitExceeded()) {
                params->resetBlockCount();
                sweepStart_ = i;
                return;
            }
            // The telegram may be replaced by a local answer inside; send a copy.
            const auto telegram = d.pending->clone();
            if (sendLAN(i, *telegram)) {
                if (params) {
                    params->packetCountDown();
                    params->blockCountUp();
                }
                d.sendPending = false;
                monitorSent(d);
            }
        }
    }
}

}  // namespace quelnet
