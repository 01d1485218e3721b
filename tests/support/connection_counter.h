#pragma once
// A TCP listener on a loopback port that takes every connection and closes it
// at once, counting them: stands where a database server is missing, so a
// test sees each connect attempt a client makes.
#include <atomic>
#include <chrono>
#include <thread>

namespace quelnet::test {

class ConnectionCounter {
public:
    explicit ConnectionCounter(int port);
    ~ConnectionCounter();
    ConnectionCounter(const ConnectionCounter&) = delete;
    ConnectionCounter& operator=(const ConnectionCounter&) = delete;

    bool listening() const { return fd_ >= 0; }
    int count() const { return count_.load(); }
    // Waits until at least `n` connections came; false after `timeout`.
    bool waitFor(int n, std::chrono::milliseconds timeout) const;

private:
    void run();

    int fd_ = -1;
    std::atomic<int> count_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace quelnet::test
