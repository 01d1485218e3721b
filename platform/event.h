#pragma once
// An event threads wait on: auto-reset (one wait consumes a signal) or
// manual-reset (stays signalled until reset).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quelnet {

class Event {
public:
    explicit Event(bool manualReset = false) : manual_(manualReset) {}

    void set() {
        {
            std::lock_guard g(m_);
            signalled_ = true;
        }
        cv_.notify_all();
    }
    void reset() {
        std::lock_guard g(m_);
        signalled_ = false;
    }
    // True when signalled within `timeout`.
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
        if (!manual_) signalled_ = false;
        return true;
    }
    void wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return signalled_; });
        if (!manual_) signalled_ = false;
    }
    bool isSet() {
        std::lock_guard g(m_);
        return signalled_;
    }

private:
    const bool manual_;
    std::mutex m_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

}  // namespace quelnet
