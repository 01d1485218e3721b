#pragma once
// A gateway mutex ("AckMutex", "MutexToProtectDatabase", ...): a wait that
// reaches 10 000 ms is reported by the caller, and the guarded work never
// runs without the mutex.
#include <chrono>
#include <mutex>
#include <string>

#include "platform/timed_mutex.h"

namespace quelnet {

inline constexpr std::chrono::milliseconds kMutexWait{10000};

class GatewayMutex {
public:
    explicit GatewayMutex(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    // false after `wait` without the mutex.
    bool lockFor(std::chrono::milliseconds wait = kMutexWait) { return mutex_.try_lock_for(wait); }
    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::string name_;
    TimedMutex mutex_;
};

// Holds a GatewayMutex taken with a bounded wait; check owns() before work.
class GatewayLock {
public:
    explicit GatewayLock(GatewayMutex& m, std::chrono::milliseconds wait = kMutexWait) : m_(m), owns_(m.lockFor(wait)) {}
    ~GatewayLock() {
        if (owns_) m_.unlock();
    }
    GatewayLock(const GatewayLock&) = delete;
    GatewayLock& operator=(const GatewayLock&) = delete;
    bool owns() const { return owns_; }

private:
    GatewayMutex& m_;
    bool owns_;
};

}  // namespace quelnet
