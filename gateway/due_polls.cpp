/*
 * Works out from a device record the second at which each poll has to look at it, and keeps one
 * DueDevices set per poll. A step asks due() for the indexes and reports each look through
 * looked(), which reschedules the device from the record as it then stands. Until that report the
 * device stays due, as due() itself takes nothing out of the set.
 */
#include "gateway/due_polls.h"

#include "base/settings.h"
#include "device/door_info.h"

namespace quelnet {
namespace {

constexpr std::int64_t kNever = DueDevices::kNever;

// The poll is due once `seconds` have passed since `since`.
std::int64_t after(std::int64_t since, std::int64_t seconds) { return since + seconds; }

}  // namespace

std::int64_t DuePolls::nextDue(DuePoll poll, const CDoorInfo& d, int dateTimeHours) {
    switch (poll) {
        case DuePoll::Status:
            if (d.timeLive == 0 || d.isEqor() || d.isWum()) return kNever;
            return after(d.statusTime, d.timeLive);
        case DuePoll::Extended:
            if (d.timeLive == 0 || !(d.isSetA() || d.isSetC())) return kNever;
            return after(d.ePollTime, d.timeLive);
        case DuePoll::HbqOutputs: {
            const int code = d.typeCode();
            if (d.ioHbq == 0 || d.timeLiveHbqIO == 0 || !(d.isSetBFirmware4() || (code >= 61 && code <= 64)))
                return kNever;
            return after(d.hbq2Time, d.timeLiveHbqIO);
        }
        case DuePoll::HbqInputs:
            if (d.ioHbq == 0 || d.timeLiveHbqIO == 0 || !d.isSetA()) return kNever;
            return after(d.hbq1Time, d.timeLiveHbqIO);
        case DuePoll::DateTime: {
            const int code = d.typeCode();
            // A zero interval switches the poll off for the whole table; type code 5 is left out
            // only when its firmware text starts with the number 1.
            if (dateTimeHours == 0 || d.isEqor() || d.isSetS() || code == 8 || code == 7 || code == 43 ||
                (code == 5 && leadingInt(d.firmware) == 1))
                return kNever;
            return after(d.dateTimeTime, static_cast<std::int64_t>(dateTimeHours) * 3600);
        }
        case DuePoll::Timeout:
            if (!d.waiting || d.isEqor()) return kNever;
            return after(d.lastSendTime, d.answerTimeout);
        case DuePoll::Panel: {
            const int code = d.typeCode();
            // The conditional binds last, so a set releaseMark is enough by itself, whatever the
            // type code and timeLiveRW87.
            return (d.timeLiveRW87 != 0 && (code == 7 || code == 43)) || d.releaseMark ? DueDevices::kNow : kNever;
        }
        case DuePoll::Count: break;
    }
    return DueDevices::kNow;
}

void DuePolls::resize(int count) {
    for (DueDevices& set : sets_) set.resize(count);
}

void DuePolls::clear() {
    for (DueDevices& set : sets_) set.clear();
}

void DuePolls::touch(int index) {
    for (DueDevices& set : sets_)
        if (index >= 0 && index < set.size()) set.touch(index);
}

std::vector<int> DuePolls::due(DuePoll poll, std::int64_t now, int from, int dateTimeHours) {
    // lastSecond_ is shared by all polls, so the first one to see the clock go back resets every
    // set, not just its own.
    if (now < lastSecond_)
        for (DueDevices& set : sets_) set.touchAll();
    lastSecond_ = now;
    if (poll == DuePoll::DateTime && dateTimeHours != dateTimeHours_) {
        of(poll).touchAll();
        dateTimeHours_ = dateTimeHours;
    }
    return of(poll).dueAt(now, from);
}

void DuePolls::looked(DuePoll poll, int index, const CDoorInfo& d, int dateTimeHours) {
    looks_.fetch_add(1, std::memory_order_relaxed);
    // If the poll was held back, its base time has not moved: with statusTime 100 and timeLive 5
    // the device is scheduled for 105 again and stays due.
    of(poll).schedule(index, nextDue(poll, d, dateTimeHours));
}

void DuePolls::waitingChanged(int index, const CDoorInfo& d) {
    DueDevices& set = of(DuePoll::Timeout);
    if (index >= 0 && index < set.size()) set.schedule(index, nextDue(DuePoll::Timeout, d, 0));
}

}  // namespace quelnet
