#include "platform/event_loop.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace quelnet {

struct EventLoop::State {
    asio::io_context io;
    // Keeps runFor() waiting while no socket or signal is registered yet.
    asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
};

EventLoop::EventLoop() : state_(std::make_unique<State>()) {}

EventLoop::~EventLoop() = default;

asio::io_context& EventLoop::context() { return state_->io; }

void EventLoop::runFor(std::chrono::milliseconds limit) { state_->io.run_for(limit); }

void EventLoop::poll() { state_->io.poll(); }

}  // namespace quelnet
