// The send dispatch: one sweep over the device table hands every pending
// telegram to its device's channel within the channel's block limit.
#include <utility>

#include "base/messages.h"
#include "gateway/quelnet_comm.h"

namespace quelnet {

bool QuelnetComm::sendSerial(const CTelegram* telegram, int deviceIndex) {
    if (!telegram || !channels_.isOpen(ChannelId::SerialLine)) return false;
    return channels_.get(ChannelId::SerialLine)->send(deviceIndex, *telegram);
}

bool QuelnetComm::SendToDevice() {
    // A sweep that ended at the block limit resumes at the device it stopped
    // at: devices early in the table that always have a new command must not
    // keep the later ones from ever being sent (their commands would run into
    // their time-out unsent).
    const int count = deviceCount();
    const int start = sweepStart_ < count ? sweepStart_ : 0;
    sweepStart_ = 0;
    bool left = false;
    // From `start` to the end of the table, then from its beginning to
    // `start`, visiting only the records whose flag is up when the sweep
    // reaches them (a send may raise or lower another record's flag).
    for (const auto& [from, end] : {std::pair{start, count}, std::pair{0, start}}) {
        for (int i = pendingDevices_.next(from, end); i < end; i = pendingDevices_.next(i + 1, end)) {
            CDoorInfo& d = device(i);
            if (!d.sendPending) continue;
            // A gateway of a standby pair that stood still (frozen) since its
            // lock was last confirmed sends nothing more in this sweep.
            if (!standbyMaySend()) return false;
            // A device whose channel is not open stays pending until its time-out;
            // one whose channel failed to open is answered at once.
            Channel* channel = channelOf(d);
            if (!channel) {
                if (channelFailed(d)) answerUnopened(d);
                left = left || d.sendPending;
                continue;
            }
            if (!d.pending) {
                AddText("Error:Telegram lenght failure len= 0");
                d.sendPending = false;
                continue;
            }
            DriverParams* params = paramsOfKind(d.channelKind);
            if (params && params->blockLimitExceeded()) {
                params->resetBlockCount();
                sweepStart_ = i;
                return true;
            }
            // The telegram may be replaced by a local answer inside; send a copy.
            const auto telegram = d.pending->clone();
            if (channel->send(i, *telegram)) {
                if (params) {
                    params->packetCountDown();
                    params->blockCountUp();
                }
                metrics::bump(countersOf(d).sent);
                monitorSent(d);
            }
            left = left || d.sendPending;
        }
    }
    return left;
}

}  // namespace quelnet
