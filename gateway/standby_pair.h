#pragma once
// A gateway of a standby pair: the lock on its own connection, the role deciding what to do with it.
#include <atomic>
#include <mutex>
#include <string>

#include "db/server_lock.h"
#include "gateway/standby_role.h"

namespace quelnet {

class MetricsStep;
class QuelnetComm;

class StandbyPair {
public:
    // `served`: the computer named by `StandbyFor`.
    StandbyPair(QuelnetComm& comm, MetricsStep& metrics, std::string served);
    StandbyPair(const StandbyPair&) = delete;
    StandbyPair& operator=(const StandbyPair&) = delete;

    const std::string& computer() const { return computer_; }
    StandbyState state() const;
    void requestHandBack() { handBack_ = true; }
    // Connect: true when this gateway may serve (the lock held or taken
    // now); false when it waits as standby.
    bool readyToServe();
    // The end of a connect that served: publish the lock connection and say so.
    void serving();
    // A connect that opened no channel: the lock goes back, and the gateway
    // waits (leaving a free lock to the other one for a takeover time).
    void connectFailed();
    // Send thread, at the top of each round: checks the lock when due; false
    // when nothing may be sent (the lock lost or not confirmed lately).
    bool roundAllowed();
    // Cheap: no statement; whether sending and answering may go on now.
    bool maySend() const;
    // Disconnect: whether it runs fenced (lock lost: no row of the served
    // computer is written any more) and what becomes of the lock after it.
    bool fenced() const { return fenced_; }
    void disconnected();
    // The run loop's step: a standby takes over when it may, a gateway that
    // lost the lock or was asked to hand back steps down.
    void step();

private:
    // One look at the lock and the served row; true when the lock was taken.
    bool tryTake(bool quietWhenHeld);
    void publishRole();

    QuelnetComm& comm_;
    MetricsStep& metrics_;
    const std::string computer_;      // the computer whose devices are served
    const StandbyTimings configured_; // before the served row's watchdog interval is known
    ServerLock lock_;
    mutable std::mutex mutex_;  // guards `role_`
    StandbyRole role_;
    std::string servedBy_;      // this gateway's own name, the mark in the served row
    // Connect was asked for and deferred: the run loop takes over when it may.
    std::atomic<bool> waiting_{false};
    // The send thread found the lock lost; the run loop steps down.
    std::atomic<bool> lost_{false};
    std::atomic<bool> handBack_{false};
    // Run loop only: a step-down in progress and whether it is fenced.
    bool steppingDown_ = false;
    bool fenced_ = false;
    std::int64_t saidHolder_ = 0;
    bool saidOpenFailed_ = false;
};

}  // namespace quelnet
