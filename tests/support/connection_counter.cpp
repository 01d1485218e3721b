/*
 * Listens on a loopback port and, on a thread of its own, accepts, counts and closes each
 * connection. The socket is bound and listening before the thread starts, so clients can connect
 * as soon as the constructor returns; the caller reads the count through an atomic.
 */
#include "tests/support/connection_counter.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace quelnet::test {

ConnectionCounter::ConnectionCounter(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
        ::close(fd_);
        // A port that can't be bound leaves -1 and no thread, so callers must ask listening().
        fd_ = -1;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

ConnectionCounter::~ConnectionCounter() {
    // The thread notices the flag after at most one 20 ms poll; joining before the close keeps run
    // from polling a closed descriptor.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void ConnectionCounter::run() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // Counted before the hang-up: a client that sees it finds it counted.
        ++count_;
        ::close(c);
    }
}

bool ConnectionCounter::waitFor(int n, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count_.load() < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace quelnet::test
