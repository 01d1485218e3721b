#pragma once
// The state of a gateway of a standby pair (standby.cpp): the lock on its
// own connection and the role deciding what to do with it.
#include <atomic>
#include <mutex>
#include <string>

#include "db/server_lock.h"
#include "gateway/quelnet_comm.h"
#include "gateway/standby_role.h"

namespace quelnet {

struct QuelnetComm::StandbyPair {
    StandbyPair(std::string served, StandbyTimings wanted)
        : computer(std::move(served)), configured(wanted), lock(computer), role(wanted) {}

    const std::string computer;      // the computer whose devices are served
    const StandbyTimings configured; // before the served row's watchdog interval is known
    ServerLock lock;
    mutable std::mutex mutex;  // guards `role`
    StandbyRole role;
    std::string servedBy;      // this gateway's own name, the mark in the served row
    // Connect was asked for and deferred: the run loop takes over when it may.
    std::atomic<bool> waiting{false};
    // The send thread found the lock lost; the run loop steps down.
    std::atomic<bool> lost{false};
    std::atomic<bool> handBack{false};
    // Run loop only: a step-down in progress and whether it is fenced.
    bool steppingDown = false;
    bool fenced = false;
    std::int64_t saidHolder = 0;
    bool saidOpenFailed = false;
};

}  // namespace quelnet
