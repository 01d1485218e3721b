#pragma once
// A worker thread with a start and stop protocol shared with its worker
// through a state word: 0 idle, 1 starting, 2 running, 4 suspended,
// 5 stopping. The worker sets 2 when it runs and 0 when it ends, and waits on
// the thread's event between its steps.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quelnet {

class MyThread {
public:
    enum State : int { kIdle = 0, kStarting = 1, kRunning = 2, kSuspended = 4, kStopping = 5 };
    using Body = std::function<void(MyThread&)>;

    // The event is named after `baseName` and the process id. `stopStep` is
    // the pause between two stop signals (99 at most).
    explicit MyThread(std::string baseName, std::chrono::milliseconds stopStep = std::chrono::milliseconds(201));
    ~MyThread();
    MyThread(const MyThread&) = delete;
    MyThread& operator=(const MyThread&) = delete;

    // Starts the worker and waits until it runs (true) or ended at once (false).
    bool start(Body body);
    // Asks the worker to end; true when it did.
    bool stop();

    int state() const { return state_; }
    void setState(int s) { state_ = s; }
    const std::string& eventName() const { return eventName_; }

    // For the worker: waits for the event at most `timeout`; true when signalled.
    bool waitEvent(std::chrono::milliseconds timeout);
    void signal();

private:
    std::string eventName_;
    std::chrono::milliseconds stopStep_;
    std::atomic<int> state_{kIdle};
    std::mutex mutex_;  // guards the event and the worker handle
    std::condition_variable cv_;
    bool signalled_ = false;
    std::thread worker_;
};

}  // namespace quelnet
