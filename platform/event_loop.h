#pragma once
// The run loop's event source. Sockets and signals register with context();
// the loop thread calls runFor() to wait for and handle every ready event.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>

namespace quelnet {

class EventLoop {
public:
    EventLoop() : work_(asio::make_work_guard(io_)) {}

    asio::io_context& context() { return io_; }

    // Waits at most `limit` and runs every handler that becomes ready in that time.
    void runFor(std::chrono::milliseconds limit) { io_.run_for(limit); }
    // Runs the handlers that are ready now without waiting.
    void poll() { io_.poll(); }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
};

}  // namespace quelnet
