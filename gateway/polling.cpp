// Reading the Qor send queue and the per-channel polling step.
#include <algorithm>
#include <cstdio>

#include "base/messages.h"
#include "base/settings.h"
#include "db/door_panel.h"
#include "gateway/quelnet_comm.h"
#include "platform/clock.h"
#include "telegram/hex_text.h"
#include "telegram/qor_telegram.h"
#include "telegram/time_text.h"

namespace quelnet {
namespace {

// A device of set B sent to less than 100 ms ago. Times of day: across
// midnight the difference is negative and counts as elapsed.
bool busy(const CDoorInfo& d) {
    if (!d.isSetB()) return false;
    const std::int64_t diff = localMillisOfDay() - d.lastSendMillisOfDay;
    return diff >= 0 && diff < 100;
}

// A waiting device lets only 'Z' or 'C' replace its pending telegram, and not by one of the same
// type: a 'Z' gets past a pending 'D', but not past a pending 'Z'. When nothing is pending to wait
// for, 'z' skips the 100 ms pause that the other types keep.
bool accepted(const CDoorInfo& d, int ft) {
    if (d.waiting) {
        const bool pendingIs = d.pending && d.pending->isType(static_cast<std::uint8_t>(ft));
        return (ft == 'Z' || ft == 'C') && !pendingIs;
    }
    if (ft == 'z') return true;
    return !busy(d);
}

}  // namespace

void QuelnetComm::readSendQueue() {
    const std::vector<SendRow> rows = db_.readSendRows(channelUsed_);
    std::vector<int> lfnrs;
    lfnrs.reserve(rows.size());
    for (const SendRow& row : rows) lfnrs.push_back(row.lfnr);
    std::sort(lfnrs.begin(), lfnrs.end());
    sendRowLines_.keepOnly(lfnrs);

    for (const SendRow& row : rows) {
        auto telegram = std::make_unique<QorTelegram>(row.telegram);
        const int ft = telegram->getType();
        // Rows of client 5 are commands to the gateway itself, so they are taken out before an
        // address is asked for.
        if (row.client == 5) {
            gatewayCommand(ft, row.lfnr);
            continue;
        }
        const std::string address = telegram->addressHex();
        if (address.size() < 6) {
            // No device can be meant: answered once, never a device without an address.
            AddText(format("Error: send LFNr=%d: Telegramm ohne Adresse (\"%s\"), mit NACK beantwortet.", row.lfnr,
                           row.telegram.substr(0, 40).c_str()));
            db_.answerSend(kNoAddressNack, std::to_string(row.lfnr));
            continue;
        }
        int i = findDevice(address);
        // An unknown address becomes a device without a channel and is then looked up again for
        // its index.
        if (i < 0) {
            addDevice(address, {}, kChannelNone, {}, 0, 2);
            i = findDevice(address);
            if (i < 0) continue;
        }
        CDoorInfo& d = device(i);
        if (d.isEqorWithout35()) {
            if (sendRowLines_.first(row.lfnr, RowLines::EqorRowInQorQueue))
                AddText(format("Error:QOR-Telegram to EQOR door (address=%d)", d.addressNumber()));
            continue;
        }
        // A 'Z' that carries data describes the device, so its fields are taken over before the
        // channel is judged below. Clearing `connected` keeps stl and ePoll away from the device
        // until it is set again.
        if (ft == 'Z' && !telegram->isDataZero()) {
            d.takeInformation(*telegram);
            d.lonProgramId = db_.getLonProgramId(d.channelAddress);
            if (telegram->infoKind() == 6) {
                const int port = db_.getXportRecordValue(d.channelAddress);
                if (port > 0) d.lanPort = port;  // no record: the default port stays
            }
            d.connected = false;
        }
        // A waiting device is left out because its `lfnr` still names the row it waits for;
        // overwriting it here would lose that number.
        if (!d.waiting && channelFailed(d)) {
            // Its channel did not open: the row is answered now, not left for a later start.
            d.lfnr = row.lfnr;
            answerUnopened(d);
            continue;
        }
        DriverParams* params = paramsOfKind(d.channelKind);
        if (!params) continue;
        // A row turned away here is neither answered nor noted in the device; a later read can
        // take it up if it is still in the queue.
        if (!accepted(d, ft)) continue;

        const int counter = row.counter == 0 ? 1 : row.counter;
        // The new telegram takes the place of the pending one, so that one's share of the packet
        // count is given back before the test for a full packet and counted again below.
        if (d.waiting) params->packetCountDown();
        if (params->packetComplete() && channelUsed_) {
            if (getParamInt("Service") != 0 && sendRowLines_.first(row.lfnr, RowLines::PacketFull))
                AddText(format("%s%05d %s", std::string(messageText(7038)).c_str(), d.addressNumber(),
                               "QOR: MaxTlgInPacket"));
            // Ends the whole read, not just this row: the rows behind it wait for a later call.
            return;
        }
        d.lfnr = row.lfnr;
        d.client = row.client;
        d.counter = d.counterInitial = counter;
        int timeout = params->getInt("TlgTimeout");
        if (ft == 'G') timeout *= 5;
        // Values below 3 become 2, so 0 and 1 still leave time for an answer. The factor for 'G'
        // comes first: a setting of 1 gives 5 for 'G' and 2 for other types.
        d.answerTimeout = timeout < 3 ? 2 : timeout;
        // The frame counter must be set before the next line moves the telegram into the device.
        telegram->setFC(d.advanceFrameCounter());
        d.setPendingTelegram(std::move(telegram));
        if (d.lastNack) d.lastNack->assignBytes({});
        d.lastSendTime = Clock::seconds();
        d.repeatsLeft = static_cast<std::uint8_t>(params->getInt("TlgRepeatNumber"));
        d.waiting = d.sendPending = true;
        // Told only after time-out, send time and the waiting flag are in place, so it is handed
        // the device in its final state.
        duePolls_.waitingChanged(i, d);
        params->packetCountUp();
        metrics::bump(metrics::registry().queue(static_cast<std::size_t>(Protocol::Qor)).rowsRead);
        monitorRequest(d, "  db:");
    }
}

namespace {

std::string typeSetSData(const CDoorInfo& d) { return d.isSetS() ? " 02" : std::string(); }

// Interval `seconds` has passed since `since` (a clock set back counts as elapsed).
bool intervalPassed(std::int64_t since, std::int64_t seconds) {
    // Unlike intervalElapsed, 0 seconds counts as passed here, so the polls for which 0 means off
    // test for it themselves before calling.
    const std::int64_t now = Clock::seconds();
    return now < since || now - since >= seconds;
}

}  // namespace

// A negative `channelKind` stands for any channel; the serial branch of sendTelegramme passes -1.
bool QuelnetComm::pollAllowed(const CDoorInfo& d, int channelKind) const {
    if (channelKind >= 0 && d.channelKind != channelKind) return false;
    return !d.waiting && !busy(d);
}

bool QuelnetComm::takesPartInPolling(const CDoorInfo& d) {
    return d.connected && !(d.isEqor() && d.uidCpu == " 00 00 00 00");
}

// The common end of the polls: fills in everything the queue would have set for a row, with `lfnr`
// and `client` at 0 because no row stands behind the request. `pollTime` refers to the device's
// own field for this kind of poll, so the other kinds keep their schedules. Callers must have made
// sure that the device isn't waiting, as the pending telegram is replaced unasked.
void QuelnetComm::setUpRequest(CDoorInfo& d, std::uint8_t type, const std::string& data, std::int64_t& pollTime,
                               std::string_view tag) {
    DriverParams* params = paramsOfKind(d.channelKind);
    d.advanceFrameCounter();
    d.setPendingTelegram(d.makeTelegram(type, data));
    d.answerTimeout = params ? params->getInt("StatusTimeout") : 2;
    const int repeats = params ? params->getInt("StatusRepeatNumber") : 1;
    // A negative setting is raised to 0 first, since the cast would turn -1 into 255 repeats.
    d.repeatsLeft = static_cast<std::uint8_t>(repeats < 0 ? 0 : repeats);
    d.lfnr = 0;
    d.client = 0;
    d.counter = d.counterInitial = 1;
    if (d.lastNack) d.lastNack->assignBytes({});
    d.waiting = d.sendPending = true;
    const std::int64_t now = Clock::seconds();
    pollTime = now;
    d.lastSendTime = now;  // the answer time-out runs from here
    if (params) params->packetCountUp();
    monitorRequest(d, tag);
}

bool QuelnetComm::stl(int index, int channelKind) {
    // With `timeLive` 60 and a last request at 1000, the device is due from 1060 on.
    CDoorInfo& d = device(index);
    // The interval first: between two polls of a device it is the only test that fails.
    if (d.timeLive == 0 || !intervalPassed(d.statusTime, d.timeLive)) return false;
    if (!pollAllowed(d, channelKind) || !takesPartInPolling(d) || d.isEqor() || d.isWum()) return false;
    setUpRequest(d, 'D', typeSetSData(d), d.statusTime, " stl:");
    return true;
}

// dtl, etl and ctl differ only in device type, done flag and data. They share `ePollTime`, so a
// request by one of them postpones the other two by a full interval as well. Once the done flag is
// set, that question is no longer asked.
bool QuelnetComm::ePoll(int index, int channelKind, bool (CDoorInfo::*typeOk)() const, int doneFlag, const char* data,
                        const char* tag) {
    CDoorInfo& d = device(index);
    // The device type first: most devices are never asked this way.
    if (!(d.*typeOk)() || d.timeLive == 0 || !intervalPassed(d.ePollTime, d.timeLive)) return false;
    if (!pollAllowed(d, channelKind) || !takesPartInPolling(d) || d.statusDone[doneFlag]) return false;
    setUpRequest(d, 'E', data, d.ePollTime, tag);
    return true;
}

bool QuelnetComm::dtl(int index, int channelKind) {
    return ePoll(index, channelKind, &CDoorInfo::isSetA, 0, "", " dtl:");
}

bool QuelnetComm::etl(int index, int channelKind) {
    return ePoll(index, channelKind, &CDoorInfo::isSetC, 2, " 06", " etl:");
}

bool QuelnetComm::ctl(int index, int channelKind) {
    return ePoll(index, channelKind, &CDoorInfo::isSetC, 3, " 03", " ctl:");
}

// `statusDone[0]` is the flag dtl works towards, so modules are asked about only after that status
// is complete. Unlike stl and ePoll, this doesn't look at `connected`.
bool QuelnetComm::hbqPollAllowed(const CDoorInfo& d, int channelKind) const {
    return d.ioHbq != 0 && d.timeLiveHbqIO != 0 && d.statusDone[0] && d.channelKind != kChannelGsm &&
           pollAllowed(d, channelKind);
}

bool QuelnetComm::d2tl(int index, int channelKind) {
    CDoorInfo& d = device(index);
    if (!hbqPollAllowed(d, channelKind)) return false;
    const int code = d.typeCode();
    if (!d.isSetBFirmware4() && !(code >= 61 && code <= 64)) return false;
    if (!intervalPassed(d.hbq2Time, d.timeLiveHbqIO)) return false;
    setUpRequest(d, 'E', " 02 01", d.hbq2Time, " d2tl:");
    return true;
}

bool QuelnetComm::d1tl(int index, int channelKind) {
    CDoorInfo& d = device(index);
    if (!hbqPollAllowed(d, channelKind) || !d.isSetA()) return false;
    if (!intervalPassed(d.hbq1Time, d.timeLiveHbqIO)) return false;
    if (d.isSetB()) {
        // These devices have one input module, always asked as 'D'.
        if (!hbqInputDue(d, 'D')) return false;
        setUpRequest(d, 'E', " 02 44", d.hbq1Time, " d1tl:");
        return true;
    }
    // The other devices: the modules 'D' to 'G' in turn, one per attempt;
    // after the attempt for 'G' the interval starts again.
    const int module = d.hbqModule & 3;
    // The mask keeps the index within 0 to 3. From 3 the input is 'G' and the next module is 0;
    // from 0 it is 'D', sent as " 02 44".
    const int input = "DEFG"[module];
    d.hbqModule = static_cast<std::uint8_t>((module + 1) & 3);
    bool sent = false;
    if (hbqInputDue(d, input)) {
        setUpRequest(d, 'E', format(" 02 %2X", input), d.hbq1Time, " d1tl:");
        sent = true;
    }
    // A request has already moved `hbq1Time`. This line matters when 'G' wasn't due: without it,
    // modules that are not due would be tried again on every walk instead of once per interval.
    if (input == 'G') d.hbq1Time = Clock::seconds();
    return sent;
}

bool QuelnetComm::dt(int index, int channelKind) {
    CDoorInfo& d = device(index);
    if (!pollAllowed(d, channelKind) || d.isEqor() || d.isSetS()) return false;
    const int code = d.typeCode();
    if (code == 8 || code == 7 || code == 43) return false;
    if (code == 5 && leadingInt(d.firmware) == 1) return false;
    const int hours = getParamInt("TimeDateInterval");
    // Widened before the multiplication so that large settings can't overflow an int; 24 hours
    // give 86400 seconds.
    if (hours == 0 || !intervalPassed(d.dateTimeTime, static_cast<std::int64_t>(hours) * 3600)) return false;
    // Read after all the tests, so the database is asked only for a device about to get the time,
    // and the text below uses fresh values.
    db_.readDstSettings(d);
    setUpRequest(d, 'T', dateTimeText(d.dstInUse, d.dstStart, d.dstEnd), d.dateTimeTime, "  dt:");
    return true;
}

// Asks one device other than the current one, in two visits. The first sets the mark and sends a
// 'D'; if a later visit finds the mark still set, the waiting over and the interval since the last
// answer passed, the status of all devices is reset and the index moves on, from the last device
// back to 0.
void QuelnetComm::rotateSerial() {
    if (deviceCount() == 0 || rotationIndex == currentDevice) return;
    if (rotationIndex < 0 || rotationIndex >= deviceCount()) rotationIndex = 0;
    CDoorInfo& d = device(rotationIndex);
    if (d.isEqor() || d.waiting || !intervalPassed(d.answerTime, d.timeLive)) return;
    if (d.rotationMark) {
        // Asked before and it did not answer: nothing on the line answers.
        d.rotationMark = 0;
        std::vector<CDoorInfo*> all;
        for (auto& record : devices_) all.push_back(record.get());
        db_.resetAllStatus(all);
        rotationIndex = rotationIndex + 1 >= deviceCount() ? 0 : rotationIndex + 1;
        return;
    }
    d.rotationMark = 1;
    d.advanceFrameCounter();
    d.setPendingTelegram(d.makeTelegram('D', typeSetSData(d)));
    // Fixed values, as a device on this path may have no channel parameters to read them from.
    d.answerTimeout = 2;
    d.repeatsLeft = 1;
    d.lfnr = d.client = 0;
    d.counter = d.counterInitial = 1;
    if (d.lastNack) d.lastNack->assignBytes({});
    d.waiting = d.sendPending = true;
    d.statusTime = d.lastSendTime = Clock::seconds();
    monitorRequest(d, " stl:");
}

// Walks the devices due for one kind of poll, continuing at `resumeIndex` if the last walk stopped
// at a full packet. A stopped walk saves its place and marks the cycle; a finished one resets it.
// `poll` returns whether it set up a request.
template <class Poll>
void QuelnetComm::pollCycle(DriverParams& params, Cycle which, DuePoll kind, Poll&& poll) {
    CycleRecord& cycle = params.cycle(which);
    if (!params.timeExpired(cycle.startTime)) return;
    const int count = deviceCount();
    // The date and time's interval is the only setting a due time depends on.
    const int hours = kind == DuePoll::DateTime ? getParamInt("TimeDateInterval") : 0;
    // Only the devices due can be polled; the others would not change the
    // packet count, so the walk stops where a walk over every device would:
    // the test before each device gives the same answer as the one before
    // the next device due (or the end of the table).
    int position = cycle.resumeIndex;
    const auto stopsHere = [&] {
        // A position at the end of the table means the walk is complete, so a full packet no
        // longer matters.
        if (position >= count || !params.packetWouldOverflow(linkServerWaiting())) return false;
        // The count is not reset between resumed walks, so the walk
        // never resumes beyond the device where it stopped.
        cycle.save();
        params.markCycle(cycle);
        return true;
    };
    for (const int i : duePolls_.due(kind, Clock::seconds(), position, hours)) {
        if (i >= count) break;
        position = i;
        if (stopsHere()) return;
        if (poll(i)) {
            cycle.countUp();
            duePolls_.waitingChanged(i, device(i));
        }
        // Reported even when nothing was sent, after the poll has changed the times, so the next
        // due time rests on the current fields.
        duePolls_.looked(kind, i, device(i), hours);
        position = i + 1;
    }
    // With 10 devices and the last one due at index 6, the position is now 7: a full packet still
    // stops the walk there instead of resetting it.
    if (stopsHere()) return;
    cycle.reset();
}

// One step of the send thread, with the mutex held from start to end because queue, polls and
// time-outs change the same device fields. If the mutex can't be had, the step is dropped. Without
// channels in use, it serves the rotating and the current device and ignores `channelKind`;
// otherwise it serves the devices of that one channel.
void QuelnetComm::sendTelegramme(int channelKind) {
    GatewayLock lock(ackMutex_);
    if (!lock.owns()) {
        std::printf("sendTelegramme()--ACK_MUTEX_WAIT_TIMEOUT\n");
        return;
    }
    if (!channelUsed_) {
        // Comes before the queue, so a device asked here already waits and takes only a 'Z' or 'C'
        // from the rows.
        rotateSerial();
        readSendQueue();
        const int current = currentDevice;
        const bool one = current >= 0 && current < deviceCount();
        if (one) stl(current, -1);
        checkTimeout(rotationIndex, -1);
        if (one) {
            d2tl(current, -1);
            d1tl(current, -1);
            if (getParamInt("TimeDateInterval") != 0) dt(current, -1);
        }
        return;
    }

    DriverParams* params = paramsOfKind(channelKind);
    if (!params) return;
    CycleRecord& queue = params->cycle(Cycle::Queue);
    // The queue comes before the polls, so its rows get the free places in the packet first.
    if (params->timeExpired(queue.startTime)) {
        if (params->packetWouldOverflow(linkServerWaiting())) {
            params->markCycle(queue);
        } else {
            readSendQueue();
            if (params->packetComplete()) params->markCycle(queue);
        }
    }
    pollCycle(*params, Cycle::Status, DuePoll::Status, [&](int i) { return stl(i, channelKind); });
    // Runs outside pollCycle on purpose of its own rule: a full packet doesn't hold time-outs
    // back.
    for (const int i : duePolls_.due(DuePoll::Timeout, Clock::seconds(), 0, 0)) {
        checkTimeout(i, channelKind);
        duePolls_.looked(DuePoll::Timeout, i, device(i), 0);
    }
    pollCycle(*params, Cycle::StatusDec, DuePoll::Extended, [&](int i) {
        bool any = dtl(i, channelKind);
        // Each call stands before `|| any` so that it runs whatever the earlier ones returned. At
        // most one sets up a request, since the device then waits and the rest refuse.
        any = etl(i, channelKind) || any;
        any = ctl(i, channelKind) || any;
        return any;
    });
    pollCycle(*params, Cycle::Status, DuePoll::Panel, [&](int i) {
        CDoorInfo& d = device(i);
        if (d.channelKind != channelKind) return false;
        // Here the short circuit is wanted: release times are checked only if no panel states were
        // sent.
        return db_.sendPanelStates(d) || db_.checkReleaseTimes(d);
    });
    // Outputs go before inputs: a device asked by d2tl is waiting when d1tl reaches it and is
    // passed over until a later step.
    pollCycle(*params, Cycle::StatusD2, DuePoll::HbqOutputs, [&](int i) { return d2tl(i, channelKind); });
    pollCycle(*params, Cycle::StatusD1, DuePoll::HbqInputs, [&](int i) { return d1tl(i, channelKind); });
    if (getParamInt("TimeDateInterval") != 0)
        pollCycle(*params, Cycle::DateTime, DuePoll::DateTime, [&](int i) { return dt(i, channelKind); });
}

}  // namespace quelnet
