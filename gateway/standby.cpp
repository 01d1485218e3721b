// A gateway of a standby pair. Two gateways name the same computer in
// `StandbyFor`; the one that holds that computer's server lock serves its
// devices and queue rows, the other waits. The lock lives on a connection of
// its own (db/server_lock.h): when the holder dies the server frees it, and
// when the holder stops writing its watchdog the standby ends the holder's
// lock connection. A gateway that finds its lock gone sends nothing more and
// writes no row of the served computer; the run loop steps it down to
// standby.
#include "gateway/standby_pair.h"

#include "gateway/metrics_step.h"
#include "gateway/quelnet_comm.h"

#include "base/messages.h"
#include "base/settings.h"
#include "platform/clock.h"
#include "platform/metrics.h"
#include "platform/program_dir.h"

namespace quelnet {
namespace {

// A setting of zero or below leaves the default that StandbyTimings brings along. StandbyTakeover
// counts seconds and StandbyCheck milliseconds: 30 and 500 give a takeover after 30 s and a check
// interval of 500 ms.
StandbyTimings configuredTimings() {
    StandbyTimings t;
    const int takeover = getSettingInt("StandbyTakeover");
    const int check = getSettingInt("StandbyCheck");
    if (takeover > 0) t.takeover = std::chrono::seconds(takeover);
    if (check > 0) t.check = std::chrono::milliseconds(check);
    return t;
}

}  // namespace

// `served` is moved into computer_, so lock_ takes the name from the member. computer_ and
// configured_ must stay declared before lock_ and role_, which are built from them.
StandbyPair::StandbyPair(QuelnetComm& comm, MetricsStep& metrics, std::string served)
    : comm_(comm),
      metrics_(metrics),
      computer_(std::move(served)),
      configured_(configuredTimings()),
      lock_(computer_),
      role_(configured_) {}

StandbyState StandbyPair::state() const {
    std::lock_guard g(mutex_);
    return role_.state();
}

// Makes one attempt at the lock unless this gateway already serves. After a failed attempt
// waiting_ is set, and step() keeps trying from then on.
bool StandbyPair::readyToServe() {
    lost_ = false;
    {
        std::lock_guard g(mutex_);
        if (role_.state() == StandbyState::Serving) return true;
    }
    servedBy_ = getSetting("ComputerName");
    if (servedBy_.empty()) servedBy_ = hostName();
    if (tryTake(false)) return true;
    waiting_ = true;
    metrics_.start();
    publishRole();
    return false;
}

// State and start time are copied under one hold of mutex_, so they belong together. Callers must
// have let go of mutex_ before calling this.
void StandbyPair::publishRole() {
    StandbyState state;
    Clock::time_point since;
    {
        std::lock_guard g(mutex_);
        state = role_.state();
        since = role_.since();
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count();
    metrics::registry().setStandbyRole(computer_, static_cast<int>(state), seconds);
}

// Looks at the lock, lets role_ decide, then tries to take it; true means the lock is now held.
// With `quietWhenHeld`, a holder already reported gets no second line: holder 71 seen on three
// looks gives one line, a change to 84 gives another.
bool StandbyPair::tryTake(bool quietWhenHeld) {
    if (!lock_.isOpen() && !lock_.open(getSetting("lastDatabase"))) {
        if (!saidOpenFailed_) comm_.AddText("Standby: keine Sperrverbindung zur Datenbank; neuer Versuch.");
        saidOpenFailed_ = true;
        return false;
    }
    saidOpenFailed_ = false;
    const std::optional<ServerLockLook> look = lock_.look();
    if (!look) {
        // Closing makes the next attempt open a new connection instead of reusing one whose look
        // failed.
        lock_.close();
        return false;
    }
    StandbyDecision decision;
    std::chrono::seconds takeover{};
    {
        std::lock_guard g(mutex_);
        // The limits are worked out from the configured values on each look, not from the previous
        // result, so adjustments do not add up.
        role_.retime(StandbyRole::sane(configured_, look->watchdogMs));
        takeover = role_.timings().takeover;
        decision = role_.observe(Clock::now(), {look->stamp, look->holder, look->published});
    }
    if (decision.action == StandbyAction::Wait) {
        if (look->holder != 0 && (look->holder != saidHolder_ || !quietWhenHeld)) {
            saidHolder_ = look->holder;
            comm_.AddText(format("Standby: %s wird von Verbindung %lld bedient; wartet als Standby.", computer_.c_str(),
                           static_cast<long long>(look->holder)));
        }
        return false;
    }
    int waitSeconds = 0;
    if (decision.action == StandbyAction::EndHolderAndTake) {
        comm_.AddText(format("Standby: Watchdog von %s seit %lld s unverändert; Sperrverbindung %lld wird beendet.",
                       computer_.c_str(), static_cast<long long>(takeover.count()),
                       static_cast<long long>(decision.connectionToEnd)));
        lock_.endConnection(decision.connectionToEnd);
        // The server frees the lock once the ended connection is gone.
        waitSeconds = 5;
    }
    // Runs without mutex_: the attempt can wait up to 5 seconds, and state() and maySend() need
    // that mutex meanwhile.
    const bool took = lock_.tryTake(waitSeconds);
    {
        std::lock_guard g(mutex_);
        if (took) role_.tookLock(Clock::now());
        else role_.missedLock(Clock::now());
    }
    publishRole();
    return took;
}

void StandbyPair::serving() {
    waiting_ = false;
    saidHolder_ = 0;
    lock_.publish(servedBy_);
    comm_.AddText(format("Standby: %s bedient %s (Sperrverbindung %lld).", servedBy_.c_str(), computer_.c_str(),
                   static_cast<long long>(lock_.connectionId())));
    publishRole();
}

// Gives the lock back when it was taken but the gateway could not connect, then waits as standby
// again.
void StandbyPair::connectFailed() {
    lock_.release();
    {
        std::lock_guard g(mutex_);
        role_.handedBack(Clock::now());
    }
    waiting_ = true;
    metrics_.start();
    publishRole();
}

// lost_ latches: once a check fails, further rounds are refused without asking the server, until
// disconnected() or readyToServe() clears it.
bool StandbyPair::roundAllowed() {
    if (lost_) return false;
    bool due;
    {
        std::lock_guard g(mutex_);
        due = role_.checkDue(Clock::now());
    }
    if (due) {
        // The server is asked outside mutex_, and the answer goes to role_ under a second hold of
        // it.
        const bool held = lock_.stillHeld();
        bool still;
        {
            std::lock_guard g(mutex_);
            still = role_.lockChecked(Clock::now(), held);
        }
        if (!still) {
            lost_ = true;
            comm_.AddText(format("Standby: Sperre für %s verloren; es wird nichts mehr gesendet, weiter als Standby.",
                           computer_.c_str()));
            publishRole();
            return false;
        }
    }
    // Asked again with a fresh clock reading, because the check above may have taken time.
    return maySend();
}

bool StandbyPair::maySend() const {
    if (lost_) return false;
    std::lock_guard g(mutex_);
    return role_.maySend(Clock::now());
}

// Ends in one of three ways: a lost lock only has its connection closed, a handover releases the
// lock and waits again, and an ordinary disconnect stops waiting, so step() does not take the lock
// back by itself.
void StandbyPair::disconnected() {
    if (steppingDown_) {
        if (fenced_) {
            // The lock connection was ended or lost; a new one is opened at the next look.
            lock_.close();
        } else {
            lock_.release();
            std::lock_guard g(mutex_);
            role_.handedBack(Clock::now());
        }
        waiting_ = true;
        metrics_.start();
    } else {
        lock_.release();
        lock_.close();
        waiting_ = false;
        std::lock_guard g(mutex_);
        role_.missedLock(Clock::now());
    }
    lost_ = false;
    saidHolder_ = 0;
    publishRole();
}

// Steps down first if the lock is lost or a handover was requested; otherwise a waiting gateway
// looks at the lock when role_ says a look is due.
void StandbyPair::step() {
    const bool serving = comm_.dbConnected() || comm_.channelsOpen();
    if (serving && (lost_ || handBack_)) {
        steppingDown_ = true;
        // Copied before disconnect(), because disconnected() chooses by fenced_ and clears lost_.
        fenced_ = lost_;
        if (!fenced_) comm_.AddText(format("Standby: %s wird übergeben; weiter als Standby.", computer_.c_str()));
        handBack_ = false;
        comm_.disconnect();
        steppingDown_ = false;
        fenced_ = false;
        return;
    }
    // A handover requested while nothing is being served is dropped here, so it cannot end a later
    // service.
    handBack_ = false;
    if (!waiting_ || serving) return;
    {
        std::lock_guard g(mutex_);
        if (!role_.lookDue(Clock::now())) return;
    }
    if (tryTake(true)) comm_.connect();
}


// ---- the gateway's side ----

bool QuelnetComm::standbyReadyToServe() {
    // An empty setting removes the pair and lets the gateway serve alone; a changed name replaces
    // the pair with a new one.
    const std::string target = getSetting("StandbyFor");
    if (target.empty()) {
        standby_.reset();
        return true;
    }
    if (!standby_ || standby_->computer() != target) standby_ = std::make_unique<StandbyPair>(*this, metrics_, target);
    return standby_->readyToServe();
}

StandbyState QuelnetComm::standbyState() const { return standby_ ? standby_->state() : StandbyState::Serving; }

bool QuelnetComm::requestHandBack() {
    if (!standby_) return false;
    standby_->requestHandBack();
    return true;
}

// Needs a pair: the send thread tests standby_ before calling. standbyMaySend() may be called
// without one.
bool QuelnetComm::standbyRoundAllowed() { return standby_->roundAllowed(); }
bool QuelnetComm::standbyMaySend() const { return !standby_ || standby_->maySend(); }

void QuelnetComm::standbyStep() {
    if (standby_) standby_->step();
}

}  // namespace quelnet
