/*
 * Runs one worker at a time and ends it by agreement instead of by force. `start` claims the idle
 * state and then waits until the body itself sets the running state or returns; `stop` sets the
 * stopping state and keeps waking the worker until it is idle. The state is atomic, while the wake
 * flag is guarded by the mutex.
 */
#include "gateway/my_thread.h"

#include <unistd.h>

namespace quelnet {

MyThread::MyThread(std::string baseName, std::chrono::milliseconds stopStep)
    : eventName_(baseName + std::to_string(::getpid())), stopStep_(stopStep) {}

MyThread::~MyThread() {
    stop();
    // Never free what the worker may still use: wait for it to end.
    if (worker_.joinable()) worker_.join();
}

bool MyThread::start(Body body) {
    int expected = kIdle;
    if (!state_.compare_exchange_strong(expected, kStarting)) return false;
    if (worker_.joinable()) worker_.join();  // a worker that ended earlier
    try {
        worker_ = std::thread([this, body = std::move(body)] {
            body(*this);
            state_ = kIdle;
        });
    } catch (const std::system_error&) {
        state_ = kIdle;
        return false;
    }
    while (state_ == kStarting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return state_ == kRunning;
}

bool MyThread::stop() {
    if (state_ == kSuspended && worker_.joinable()) {
        state_ = kRunning;
        signal();
    }
    if (state_ != kRunning) return state_ == kIdle;
    state_ = kStopping;
    // Signalled again each round because one wait uses up the flag. With the default step of 201
    // ms this gives up after about 20 seconds; the thread then stays joinable for the destructor.
    for (int i = 0; i < 99; ++i) {
        signal();
        std::this_thread::sleep_for(stopStep_);
        if (state_ == kIdle) break;
    }
    const bool ended = state_ == kIdle;
    if (ended && worker_.joinable()) worker_.join();
    return ended;
}

bool MyThread::waitEvent(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The flag keeps a signal that came before the wait, so it isn't lost.
    const bool got = cv_.wait_for(lock, timeout, [this] { return signalled_; });
    signalled_ = false;  // auto-reset
    return got;
}

void MyThread::signal() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    cv_.notify_one();
}

}  // namespace quelnet
