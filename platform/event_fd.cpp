/*
 * Uses an eventfd counter as a flag: set() adds one, clear() reads it back to zero, and the waits
 * only poll for a non-zero counter without consuming it, so one set() reaches every waiter until
 * clear().
 */
#include "platform/event_fd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quelnet {

EventFd::EventFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

EventFd::~EventFd() {
    if (fd_ >= 0) ::close(fd_);
}

void EventFd::set() {
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is set all the same.
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void EventFd::clear() {
    std::uint64_t value = 0;
    // EFD_NONBLOCK makes this return at once when nothing was set; a blocking read would wait for
    // the next set().
    [[maybe_unused]] const ssize_t n = ::read(fd_, &value, sizeof value);
}

bool EventFd::isSet() const { return waitFor(std::chrono::milliseconds(0)); }

bool EventFd::waitFor(std::chrono::milliseconds timeout) const {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (r >= 0) return r > 0 && (p.revents & POLLIN);
        if (errno != EINTR) return false;
    }
}

}  // namespace quelnet
