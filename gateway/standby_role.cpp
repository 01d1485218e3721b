#include "gateway/standby_role.h"

#include <algorithm>

namespace quelnet {

const char* standbyStateName(StandbyState s) {
    switch (s) {
        case StandbyState::Standby: return "standby";
        case StandbyState::TakingOver: return "taking-over";
        case StandbyState::Serving: return "serving";
    }
    return "standby";
}

StandbyRole::StandbyRole(StandbyTimings timings, time_point now) : timings_(timings), since_(now) {}

StandbyTimings StandbyRole::sane(StandbyTimings wanted, int watchdogMs) {
    using namespace std::chrono;
    StandbyTimings t = wanted;
    t.check = std::max(t.check, milliseconds(100));
    // The watchdog is written every max(1, interval / 1000) seconds.
    const seconds watchdog(std::max(1, watchdogMs / 1000));
    t.takeover = std::max({t.takeover, 3 * watchdog, duration_cast<seconds>(3 * t.check + seconds(1) - milliseconds(1))});
    return t;
}

void StandbyRole::enter(StandbyState s, time_point now) {
    if (s != state_) since_ = now;
    state_ = s;
}

bool StandbyRole::lookDue(time_point now) const {
    return !looked_ || now < lastLook_ || now - lastLook_ >= timings_.check;
}

StandbyDecision StandbyRole::observe(time_point now, const LockView& view) {
    looked_ = true;
    lastLook_ = now;
    if (state_ == StandbyState::Serving) return {};
    if (view.holder == 0) {
        stampSeen_ = false;
        if (now < quietUntil_) return {};
        enter(StandbyState::TakingOver, now);
        return {StandbyAction::TakeFreeLock, 0};
    }
    // A holder counts from the first time its stamp was seen, and anew
    // whenever the stamp moves or another connection holds the lock. Only
    // the stamp's movement is compared, never its value with this clock: the
    // two computers' clocks need not agree.
    if (!stampSeen_ || view.stamp != stamp_ || view.holder != stampHolder_ || now < stampChanged_) {
        stampSeen_ = true;
        stamp_ = view.stamp;
        stampHolder_ = view.holder;
        stampChanged_ = now;
        return {};
    }
    if (now - stampChanged_ < timings_.takeover) return {};
    // Only a connection the holder itself published as its lock connection
    // is ended; a lock held by anything else is left alone.
    if (view.published != view.holder) return {};
    enter(StandbyState::TakingOver, now);
    return {StandbyAction::EndHolderAndTake, view.holder};
}

std::chrono::milliseconds StandbyRole::handoverGap() const {
    return std::max(std::chrono::milliseconds(1000), 2 * timings_.check);
}

void StandbyRole::tookLock(time_point now) {
    enter(StandbyState::Serving, now);
    confirmed_ = now;
    sendFrom_ = now + handoverGap();
}

void StandbyRole::missedLock(time_point now) {
    enter(StandbyState::Standby, now);
    stampSeen_ = false;
}

bool StandbyRole::checkDue(time_point now) const {
    return state_ == StandbyState::Serving && (now < confirmed_ || now - confirmed_ >= timings_.check);
}

bool StandbyRole::lockChecked(time_point now, bool stillHeld) {
    if (state_ != StandbyState::Serving) return false;
    if (stillHeld) {
        confirmed_ = now;
        return true;
    }
    missedLock(now);
    return false;
}

bool StandbyRole::maySend(time_point now) const {
    return state_ == StandbyState::Serving && now >= sendFrom_ && now >= confirmed_ &&
           now - confirmed_ <= 2 * timings_.check;
}

void StandbyRole::handedBack(time_point now) {
    missedLock(now);
    quietUntil_ = now + timings_.takeover;
}

}  // namespace quelnet
