#include "platform/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace quelnet {

struct ConsoleInput::Saved {
    termios tio;
};

// The file status flags (O_NONBLOCK) are never changed: standard input and
// output are often the same open terminal, and a non-blocking output would
// lose console lines with EAGAIN. A key is read only when poll says one waits.
ConsoleInput::ConsoleInput(int fd) : fd_(fd) {
    if (::isatty(fd_)) {
        terminal_ = true;
        saved_ = new Saved;
        if (::tcgetattr(fd_, &saved_->tio) == 0) {
            termios raw = saved_->tio;
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            restore_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
        }
    }
}

ConsoleInput::~ConsoleInput() {
    if (restore_) ::tcsetattr(fd_, TCSANOW, &saved_->tio);
    delete saved_;
}

std::optional<char> ConsoleInput::readKey() {
    if (eof_) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0) {
        if (errno != EINTR) eof_ = true;
        return std::nullopt;
    }
    if (ready == 0) return std::nullopt;
    if ((p.revents & POLLNVAL) != 0) {
        eof_ = true;
        return std::nullopt;
    }
    char c;
    const ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) return c;
    // A raw terminal (VMIN 0) reads nothing without a key; a pipe or file has ended.
    if (n == 0 && !terminal_) eof_ = true;
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) eof_ = true;
    return std::nullopt;
}

}  // namespace quelnet
