#pragma once
// Which gateway of a pair serves a computer's devices. The database server
// keeps the truth: a named lock, held on a connection of its own by the one
// gateway that serves. This class only decides, from what the lock
// connection observed, what to do next; it runs no statement itself and
// reads "now" from its caller (the settable clock), so every decision can be
// driven step by step.
//
// States: standby (waiting, sends nothing), taking over (the holder's lock
// connection is being ended and the lock taken), serving (lock held and
// confirmed recently enough to send).
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace quelnet {

enum class StandbyState { Standby, TakingOver, Serving };

// "standby", "taking-over", "serving".
const char* standbyStateName(StandbyState s);

struct StandbyTimings {
    // How long the served computer's watchdog stamp may stand still before
    // its holder counts as dead.
    std::chrono::seconds takeover{15};
    // How often the lock is checked (serving) or the stamp read (standby).
    std::chrono::milliseconds check{1000};
};

// What one look at the served computer's row and at the lock showed.
struct LockView {
    // The `Watchdog` text of the served computer's `communication` row.
    std::string stamp;
    // The connection holding the lock as the server reports it; 0 when free.
    std::int64_t holder = 0;
    // The lock connection the holder published in the row; 0 when none.
    std::int64_t published = 0;
};

enum class StandbyAction {
    Wait,            // nothing to do yet
    TakeFreeLock,    // the lock is free: try to take it
    EndHolderAndTake // the holder is dead: end its connection `holder`, then take the lock
};

struct StandbyDecision {
    StandbyAction action = StandbyAction::Wait;
    std::int64_t connectionToEnd = 0;  // only with EndHolderAndTake
};

class StandbyRole {
public:
    using time_point = Clock::time_point;

    explicit StandbyRole(StandbyTimings timings, time_point now = Clock::now());

    // The takeover time is at least three watchdog intervals (`watchdogMs`)
    // and three check intervals: a stamp written on time never looks stale.
    static StandbyTimings sane(StandbyTimings wanted, int watchdogMs);

    StandbyState state() const { return state_; }
    time_point since() const { return since_; }
    const StandbyTimings& timings() const { return timings_; }
    void retime(StandbyTimings timings) { timings_ = timings; }

    // Standby: whether a look is due (at most one per check interval).
    bool lookDue(time_point now) const;
    // Standby: what the look showed and what to do about it.
    StandbyDecision observe(time_point now, const LockView& view);
    // The lock was taken (serving from now on, confirmed at `now`) or not.
    // Sending begins one hand-over gap later: by then whatever the previous
    // holder may still have sent under its own confirmation is over, and no
    // device hears both gateways within one second.
    void tookLock(time_point now);
    // max(1 s, two check intervals).
    std::chrono::milliseconds handoverGap() const;
    void missedLock(time_point now);

    // Serving: whether the lock check is due.
    bool checkDue(time_point now) const;
    // Serving: the lock check confirmed the lock (true) or showed it lost.
    // False when the state changed to standby.
    bool lockChecked(time_point now, bool stillHeld);
    // Serving, the hand-over gap over, and the lock confirmed within two
    // check intervals: a gateway
    // that stood still longer (frozen, its clock or its connection stalled)
    // sends nothing until a check confirms the lock again.
    bool maySend(time_point now) const;

    // An operator handed serving to the other gateway; the lock was
    // released. No free lock is taken again for one takeover time, so the
    // other gateway gets it.
    void handedBack(time_point now);

private:
    void enter(StandbyState s, time_point now);

    StandbyTimings timings_;
    StandbyState state_ = StandbyState::Standby;
    time_point since_;
    time_point lastLook_{};
    bool looked_ = false;
    time_point confirmed_{};
    time_point sendFrom_{};
    // Standby: the stamp last seen, when it last changed, and whose it was.
    std::string stamp_;
    time_point stampChanged_{};
    std::int64_t stampHolder_ = 0;
    bool stampSeen_ = false;
    // After a hand-back: no free lock is taken before this.
    time_point quietUntil_{};
};

}  // namespace quelnet
