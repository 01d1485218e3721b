#pragma once
// A stop signal a thread can poll together with a file descriptor (an
// eventfd): set once, it stays set until cleared, and wakes every poll on it.
#include <chrono>

namespace quelnet {

class EventFd {
public:
    EventFd();  // throws std::system_error when no eventfd can be made
    ~EventFd();
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;

    int fd() const { return fd_; }
    void set();
    void clear();
    bool isSet() const;
    // True when set within `timeout` (a bounded pause that still watches the signal).
    bool waitFor(std::chrono::milliseconds timeout) const;

private:
    int fd_ = -1;
};

}  // namespace quelnet
