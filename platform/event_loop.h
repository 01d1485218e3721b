#pragma once
// The run loop's event source. Sockets and signals register with context();
// the loop thread calls runFor() to wait for and handle every ready event.
// Asio stays out of this header: the engine's headers include it everywhere,
// and only the few sources that open sockets or signal sets need Asio's types
// (they include <asio/io_context.hpp> themselves).
#include <chrono>
#include <memory>

namespace asio {
class io_context;
}

namespace quelnet {

class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    asio::io_context& context();

    // Waits at most `limit` and runs every handler that becomes ready in that time.
    void runFor(std::chrono::milliseconds limit);
    // Runs the handlers that are ready now without waiting.
    void poll();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quelnet
