#pragma once
// A recursive mutex with a bounded wait, built on a plain mutex and a
// condition variable (so every lock and unlock is visible to the thread
// sanitizer, which does not follow timed pthread locks).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quelnet {

class TimedMutex {
public:
    bool try_lock_for(std::chrono::milliseconds wait) {
        const auto me = std::this_thread::get_id();
        std::unique_lock lock(m_);
        if (depth_ > 0 && owner_ == me) {
            ++depth_;
            return true;
        }
        if (!cv_.wait_for(lock, wait, [this] { return depth_ == 0; })) return false;
        owner_ = me;
        depth_ = 1;
        return true;
    }
    void lock() {
        const auto me = std::this_thread::get_id();
        std::unique_lock lock(m_);
        if (depth_ > 0 && owner_ == me) {
            ++depth_;
            return;
        }
        cv_.wait(lock, [this] { return depth_ == 0; });
        owner_ = me;
        depth_ = 1;
    }
    bool try_lock() { return try_lock_for(std::chrono::milliseconds(0)); }
    void unlock() {
        {
            std::lock_guard lock(m_);
            if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;  // not held by this thread
            if (--depth_ > 0) return;
            owner_ = {};
        }
        cv_.notify_one();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::thread::id owner_;
    int depth_ = 0;
};

}  // namespace quelnet
