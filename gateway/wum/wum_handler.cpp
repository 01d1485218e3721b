// The Wum step of the send thread: the send_wum queue, the periodic status
// request, the answer time-outs and repeats; the device lookups.
#include "gateway/wum/wum_handler.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "db/device_registry.h"
#include "gateway/interval.h"
#include "gateway/quelnet_comm.h"
#include "platform/clock.h"
#include "telegram/device_address.h"
#include "telegram/eqor_telegram.h"
#include "telegram/hex_text.h"
#include "telegram/wum_telegram.h"

namespace quelnet {
namespace {

constexpr int kNoPollAddress = 65000;

int pendingGroup(const CDoorInfo& d) { return d.hasPendingBytes() ? d.pending->getGroup() : -1; }

}  // namespace

// ---------------------------------------------------------------- lookups

int WumHandler::findByChannelAddress(const std::string& address) const {
    for (int i = 0; i < gw_.deviceCount(); ++i)
        if (gw_.device(i).channelAddress == address) return i;
    return -1;
}

int WumHandler::findByAddressNumber(int number) const {
    for (int i = 0; i < gw_.deviceCount(); ++i)
        if (gw_.device(i).addressNumber() == number) return i;
    return -1;
}

bool WumHandler::owns(const CDoorInfo& d) const {
    const auto it = owned_.find(&d);
    return it != owned_.end() && d.hasPendingBytes() && it->second.lfnr == d.lfnr &&
           it->second.telegram == d.pending->bytes();
}

void WumHandler::own(const CDoorInfo& d) {
    if (d.pending) owned_[&d] = Owned{d.lfnr, d.pending->bytes()};
}

// ---------------------------------------------------------------- the step

void WumHandler::step(int channelKind) {
    GatewayLock lock(gw_.ackMutex());
    if (!lock.owns()) {
        std::printf("wumStep()--ACK_MUTEX_WAIT_TIMEOUT\n");
        return;
    }
    const int count = gw_.deviceCount();
    if (count == 0) owned_.clear();  // the devices went away with a disconnect
    if (!gw_.channelUsed()) {
        // One serial line: every pass unpaced, on the current device.
        readQueue();
        const int current = gw_.currentDevice;
        if (current >= 0 && current < count) statusRequest(current, 0);
        statusCycle_.reset();
        const int rotation = gw_.rotationIndex;
        if (rotation >= 0 && rotation < count) supervise(rotation, 0, true);
        return;
    }
    DriverParams* params = gw_.paramsOfKind(channelKind);
    if (!params) return;
    if (params->timeExpired(queueCycle_.startTime)) {
        if (params->packetWouldOverflow(0)) {
            params->markCycle(queueCycle_);
        } else {
            readQueue();
            if (params->packetComplete()) params->markCycle(queueCycle_);
        }
    }
    if (params->timeExpired(statusCycle_.startTime)) {
        // The walk goes from the resume index to the end of the table and
        // stops where the packet is full. Only Wum devices set up requests, so
        // only they fill the packet: one look at it between two of them stands
        // for the look at every record in between.
        const int count = gw_.deviceCount();
        const std::vector<int>& mine = served();
        int next = statusCycle_.resumeIndex;  // the first record the walk has not passed
        bool stopped = false;
        for (auto it = std::lower_bound(mine.begin(), mine.end(), next);; ++it) {
            if (next < count && params->packetWouldOverflow(0)) {
                statusCycle_.save();
                params->markCycle(statusCycle_);
                stopped = true;
                break;
            }
            if (it == mine.end()) break;
            served_.looked();
            if (statusRequest(*it, channelKind)) {
                statusCycle_.countUp();
                params->packetCountUp();
            }
            next = *it + 1;
        }
        if (!stopped) statusCycle_.reset();
    }
    if (params->timeExpired(supervisionCycle_.startTime)) {
        // A final time-out frees its place in the packet; a repeat needs room.
        for (const int i : served()) {
            served_.looked();
            if (supervise(i, channelKind, !params->packetWouldOverflow(0))) params->packetCountUp();
        }
    }
}

const std::vector<int>& WumHandler::served() {
    return served_.list(gw_.deviceCount(), gw_.tableGeneration(), [this](int i) { return gw_.device(i).isWum(); });
}

// ---------------------------------------------------------------- the queue

void WumHandler::readQueue() {
    CQorDb& db = gw_.db();
    const std::vector<SendRow> rows = db.readWumSendRows(gw_.channelUsed());
    std::vector<int> lfnrs;
    for (const SendRow& row : rows) lfnrs.push_back(row.lfnr);
    std::sort(lfnrs.begin(), lfnrs.end());
    rowLines_.keepOnly(lfnrs);

    for (const SendRow& row : rows) {
        auto t = std::make_unique<WumTelegram>(row.telegram);
        const int group = t->getGroup();
        // `Adresse` holds the address number + 1, as in every queue table.
        int i = findByAddressNumber(row.address - 1);
        if (i < 0 && group == kTypeInfoZ) {
            CDoorInfo info;
            info.takeInformation(*t);
            const Array data = t->dataBytes();
            const std::string addressText = data.size() >= 2 ? toHexText(data.data(), 2) : std::string();
            // A row whose `Adresse` disagrees with its data address finds the
            // record added for it (or one that has that address) at every
            // later reading: never a second record for the same address.
            if (!addressText.empty()) i = findByAddressNumber(deviceAddressNumber(addressText));
            // The device just added; a lookup by its channel address would find
            // the first of several devices behind one address.
            if (i < 0 && gw_.addDevice(addressText, t->infoText(), info.channelKind, {}, 0, t->dataByte(3))) {
                i = gw_.deviceCount() - 1;
                // A row of send_wum names a Wum device, also one the registry does not know yet.
                CDoorInfo& added = gw_.device(i);
                if (added.gk.empty()) added.setGkFromByte(kWumTypeCode);
            }
        }
        if (i < 0) continue;
        CDoorInfo& d = gw_.device(i);
        DriverParams* params = gw_.paramsOfKind(d.channelKind);
        if (!params) continue;
        if (d.waiting) {
            const int pending = pendingGroup(d);
            const bool taken = (group == kTypeInfoZ && pending != kTypeInfoZ) || (group == 'C' && pending != 'C') ||
                               group == 'w';
            if (!taken) continue;
        }
        if (group == kTypeInfoZ) {
            const int port = d.lanPort;
            d.takeInformation(*t);
            d.lonProgramId = db.getLonProgramId(t->infoText());
            if (t->infoKind() == 6) {
                // An adapter without a record keeps the port the device had.
                const int recorded = db.getXportRecordValue(d.channelAddress);
                d.lanPort = recorded > 0 ? recorded : port;
            }
            d.connected = false;
        }
        d.lfnr = row.lfnr;
        d.client = row.client;
        d.counter = d.counterInitial = row.counter == 0 ? 1 : row.counter;
        const int timeout = params->getInt("TlgTimeout");
        d.answerTimeout = timeout >= 3 ? timeout : 2;
        d.repeatsLeft = static_cast<std::uint8_t>(std::clamp(params->getInt("TlgRepeatNumber"), 0, 255));
        // A telegram that was still to be sent is replaced: its place in the packet goes with it.
        if (d.sendPending) params->packetCountDown();
        d.waiting = true;
        d.lastSendMillisOfDay = localMillisOfDay();
        d.statusTime = d.lastSendTime = Clock::seconds();
        gw_.deviceChanged(i);
        t->setLenFromData();
        d.setPendingTelegram(std::move(t));
        own(d);
        d.sendPending = true;
        metrics::bump(metrics::registry().queue(static_cast<std::size_t>(Protocol::Wum)).rowsRead);
        params->packetCountUp();
        if (d.lastNack) d.lastNack->assignBytes({});
        if (params->packetComplete()) {
            if (getParamInt("Service") != 0 && rowLines_.first(row.lfnr, RowLines::PacketFull))
                gw_.AddText(format("%s%05d %s", std::string(messageText(7038)).c_str(), d.addressNumber() + 1,
                                   "MaxTlgInPacket"));
            return;
        }
    }
}

// ---------------------------------------------------------------- status requests

bool WumHandler::statusRequest(int index, int channelKind) {
    CDoorInfo& d = gw_.device(index);
    if (!d.isWum() || d.addressNumber() == kNoPollAddress || d.channelKind != channelKind) return false;
    if (!d.connected || d.waiting || !intervalElapsed(d.timeLive, d.statusTime)) return false;
    DriverParams* params = gw_.paramsOfKind(channelKind);
    if (!params) return false;
    auto t = d.makeTelegram(kWumKeyStatusRequest, " 00 00 00 01");
    auto& wum = static_cast<WumTelegram&>(*t);
    wum.setGroup(kWumGroupQ);
    wum.setLenFromData();
    d.setPendingTelegram(std::move(t));
    d.lfnr = d.client = 0;
    own(d);
    d.counter = d.counterInitial = 1;
    d.answerTimeout = params->getInt("StatusTimeout");
    d.repeatsLeft = static_cast<std::uint8_t>(std::clamp(params->getInt("StatusRepeatNumber") + 1, 0, 255));
    d.timeLive = params->getInt("TimeLive");
    d.waiting = d.sendPending = true;
    if (d.lastNack) d.lastNack->assignBytes({});
    d.statusTime = d.lastSendTime = Clock::seconds();
    d.lastSendMillisOfDay = localMillisOfDay();
    gw_.deviceChanged(index);
    return true;
}

// ---------------------------------------------------------------- time-outs

bool WumHandler::supervise(int index, int channelKind, bool repeatAllowed) {
    CDoorInfo& d = gw_.device(index);
    if (!d.isWum() || !d.waiting || !owns(d)) return false;
    if (channelKind != 0 && d.channelKind != channelKind) return false;
    if (gw_.channelUsed() && (d.channelKind == kChannelLon || d.channelKind == 0) && d.channelAddress.empty() &&
        pendingGroup(d) == kTypeInfoZ)
        return false;
    const std::int64_t now = Clock::seconds();
    if (now >= d.lastSendTime && now - d.lastSendTime < d.answerTimeout) return false;
    if (d.repeatsLeft > 0) {
        if (!repeatAllowed) return false;
        --d.repeatsLeft;
        metrics::bump(gw_.countersOf(d).repeated);
        d.lastSendMillisOfDay = localMillisOfDay();
        d.statusTime = d.lastSendTime = now;
        d.waiting = d.sendPending = true;
        return true;
    }
    metrics::bump(gw_.countersOf(d).timedOut);
    CQorDb& db = gw_.db();
    db.markDeviceOffline(d);
    db.clearHbqIoStatus(d);
    if (d.lfnr != 0) {
        WumTelegram timeout = WumTelegram::withGroupAndKey(kWumGroupQ, kWumTypeCode);
        timeout.setDataText(" 01 02");
        timeout.setAddress(uidBytes(d.uidCpu));
        timeout.setSource(pcUidBytes(getSetting("PC_UID")));
        db.answerWumSend(timeout.hexText(), std::to_string(d.lfnr));
    }
    // A telegram still to be sent leaves the packet with it.
    if (d.sendPending)
        if (DriverParams* p = gw_.paramsOfKind(d.channelKind)) p->packetCountDown();
    d.releasePending();
    owned_.erase(&d);
    d.lastSendMillisOfDay = localMillisOfDay();
    d.statusTime = d.ePollTime = now;
    d.firstMainStatus = 0;
    d.statusDone[0] = false;
    d.waiting = d.sendPending = false;
    return false;
}

}  // namespace quelnet
