// A gateway of a standby pair. Two gateways name the same computer in
// `StandbyFor`; the one that holds that computer's server lock serves its
// devices and queue rows, the other waits. The lock lives on a connection of
// its own (db/server_lock.h): when the holder dies the server frees it, and
// when the holder stops writing its watchdog the standby ends the holder's
// lock connection. A gateway that finds its lock gone sends nothing more and
// writes no row of the served computer; the run loop steps it down to
// standby.
#include "gateway/standby_pair.h"

#include "base/messages.h"
#include "base/settings.h"
#include "platform/clock.h"
#include "platform/metrics.h"
#include "platform/program_dir.h"

namespace quelnet {
namespace {

StandbyTimings configuredTimings() {
    StandbyTimings t;
    const int takeover = getSettingInt("StandbyTakeover");
    const int check = getSettingInt("StandbyCheck");
    if (takeover > 0) t.takeover = std::chrono::seconds(takeover);
    if (check > 0) t.check = std::chrono::milliseconds(check);
    return t;
}

}  // namespace

StandbyState QuelnetComm::standbyState() const {
    if (!standby_) return StandbyState::Serving;
    std::lock_guard g(standby_->mutex);
    return standby_->role.state();
}

bool QuelnetComm::requestHandBack() {
    if (!standby_) return false;
    standby_->handBack = true;
    return true;
}

void QuelnetComm::standbyPublishRole() {
    if (!standby_) return;
    StandbyState state;
    Clock::time_point since;
    {
        std::lock_guard g(standby_->mutex);
        state = standby_->role.state();
        since = standby_->role.since();
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count();
    metrics::registry().setStandbyRole(standby_->computer, static_cast<int>(state), seconds);
}

bool QuelnetComm::standbyReadyToServe() {
    const std::string target = getSetting("StandbyFor");
    if (target.empty()) {
        standby_.reset();
        return true;
    }
    if (!standby_ || standby_->computer != target) standby_ = std::make_unique<StandbyPair>(target, configuredTimings());
    StandbyPair& s = *standby_;
    s.lost = false;
    {
        std::lock_guard g(s.mutex);
        if (s.role.state() == StandbyState::Serving) return true;
    }
    s.servedBy = getSetting("ComputerName");
    if (s.servedBy.empty()) s.servedBy = hostName();
    if (standbyTryTake(false)) return true;
    s.waiting = true;
    metrics_.start();
    standbyPublishRole();
    return false;
}

bool QuelnetComm::standbyTryTake(bool quietWhenHeld) {
    StandbyPair& s = *standby_;
    if (!s.lock.isOpen() && !s.lock.open(getSetting("lastDatabase"))) {
        if (!s.saidOpenFailed) AddText("Standby: keine Sperrverbindung zur Datenbank; neuer Versuch.");
        s.saidOpenFailed = true;
        return false;
    }
    s.saidOpenFailed = false;
    const std::optional<ServerLockLook> look = s.lock.look();
    if (!look) {
        s.lock.close();
        return false;
    }
    StandbyDecision decision;
    std::chrono::seconds takeover{};
    {
        std::lock_guard g(s.mutex);
        s.role.retime(StandbyRole::sane(s.configured, look->watchdogMs));
        takeover = s.role.timings().takeover;
        decision = s.role.observe(Clock::now(), {look->stamp, look->holder, look->published});
    }
    if (decision.action == StandbyAction::Wait) {
        if (look->holder != 0 && (look->holder != s.saidHolder || !quietWhenHeld)) {
            s.saidHolder = look->holder;
            AddText(format("Standby: %s wird von Verbindung %lld bedient; wartet als Standby.", s.computer.c_str(),
                           static_cast<long long>(look->holder)));
        }
        return false;
    }
    int waitSeconds = 0;
    if (decision.action == StandbyAction::EndHolderAndTake) {
        AddText(format("Standby: Watchdog von %s seit %lld s unverändert; Sperrverbindung %lld wird beendet.",
                       s.computer.c_str(), static_cast<long long>(takeover.count()),
                       static_cast<long long>(decision.connectionToEnd)));
        s.lock.endConnection(decision.connectionToEnd);
        // The server frees the lock once the ended connection is gone.
        waitSeconds = 5;
    }
    const bool took = s.lock.tryTake(waitSeconds);
    {
        std::lock_guard g(s.mutex);
        if (took) s.role.tookLock(Clock::now());
        else s.role.missedLock(Clock::now());
    }
    standbyPublishRole();
    return took;
}

void QuelnetComm::standbyServing() {
    StandbyPair& s = *standby_;
    s.waiting = false;
    s.saidHolder = 0;
    s.lock.publish(s.servedBy);
    AddText(format("Standby: %s bedient %s (Sperrverbindung %lld).", s.servedBy.c_str(), s.computer.c_str(),
                   static_cast<long long>(s.lock.connectionId())));
    standbyPublishRole();
}

void QuelnetComm::standbyConnectFailed() {
    if (!standby_) return;
    StandbyPair& s = *standby_;
    s.lock.release();
    {
        std::lock_guard g(s.mutex);
        s.role.handedBack(Clock::now());
    }
    s.waiting = true;
    metrics_.start();
    standbyPublishRole();
}

bool QuelnetComm::standbyRoundAllowed() {
    StandbyPair& s = *standby_;
    if (s.lost) return false;
    bool due;
    {
        std::lock_guard g(s.mutex);
        due = s.role.checkDue(Clock::now());
    }
    if (due) {
        const bool held = s.lock.stillHeld();
        bool still;
        {
            std::lock_guard g(s.mutex);
            still = s.role.lockChecked(Clock::now(), held);
        }
        if (!still) {
            s.lost = true;
            AddText(format("Standby: Sperre für %s verloren; es wird nichts mehr gesendet, weiter als Standby.",
                           s.computer.c_str()));
            standbyPublishRole();
            return false;
        }
    }
    return standbyMaySend();
}

bool QuelnetComm::standbyMaySend() const {
    if (!standby_) return true;
    if (standby_->lost) return false;
    std::lock_guard g(standby_->mutex);
    return standby_->role.maySend(Clock::now());
}

bool QuelnetComm::standbyFenced() const { return standby_ && standby_->fenced; }

void QuelnetComm::standbyDisconnected() {
    if (!standby_) return;
    StandbyPair& s = *standby_;
    if (s.steppingDown) {
        if (s.fenced) {
            // The lock connection was ended or lost; a new one is opened at the next look.
            s.lock.close();
        } else {
            s.lock.release();
            std::lock_guard g(s.mutex);
            s.role.handedBack(Clock::now());
        }
        s.waiting = true;
        metrics_.start();
    } else {
        s.lock.release();
        s.lock.close();
        s.waiting = false;
        std::lock_guard g(s.mutex);
        s.role.missedLock(Clock::now());
    }
    s.lost = false;
    s.saidHolder = 0;
    standbyPublishRole();
}

void QuelnetComm::standbyStep() {
    if (!standby_) return;
    StandbyPair& s = *standby_;
    const bool serving = dbConnected_ || channelsOpen_;
    if (serving && (s.lost || s.handBack)) {
        s.steppingDown = true;
        s.fenced = s.lost;
        if (!s.fenced) AddText(format("Standby: %s wird übergeben; weiter als Standby.", s.computer.c_str()));
        s.handBack = false;
        disconnect();
        s.steppingDown = false;
        s.fenced = false;
        return;
    }
    s.handBack = false;
    if (!s.waiting || serving) return;
    {
        std::lock_guard g(s.mutex);
        if (!s.role.lookDue(Clock::now())) return;
    }
    if (standbyTryTake(true)) connect();
}

}  // namespace quelnet
