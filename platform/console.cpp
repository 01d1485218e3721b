#include "platform/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace quelnet {

struct ConsoleInput::Saved {
    termios tio;
};

ConsoleInput::ConsoleInput(int fd) : fd_(fd) {
    oldFlags_ = ::fcntl(fd_, F_GETFL);
    if (oldFlags_ >= 0) ::fcntl(fd_, F_SETFL, oldFlags_ | O_NONBLOCK);
    if (::isatty(fd_)) {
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
    if (oldFlags_ >= 0) ::fcntl(fd_, F_SETFL, oldFlags_);
    delete saved_;
}

std::optional<char> ConsoleInput::readKey() {
    if (eof_) return std::nullopt;
    char c;
    const ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) return c;
    if (n == 0) eof_ = true;  // closed pipe: no more keys
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) eof_ = true;
    return std::nullopt;
}

}  // namespace quelnet
