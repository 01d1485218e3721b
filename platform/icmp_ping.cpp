/*
 * Sends one ICMP echo request and waits for the reply that belongs to it. The socket is opened
 * before the address is resolved, so a system without ICMP sockets reports -1 whatever the
 * address. Each arriving packet is checked for sender, type and sequence number; one that does not
 * match is skipped, and the wait goes on towards the same fixed deadline. Each call has a socket
 * of its own, and g_sequence is the only state that calls share.
 */
#include "platform/icmp_ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace quelnet {
namespace {

// Atomic so that pings running at once get different numbers; it wraps from 65535 to 0.
std::atomic<std::uint16_t> g_sequence{0};

bool resolveIpv4(const std::string& address, in_addr& out) {
    if (::inet_pton(AF_INET, address.c_str(), &out) == 1) return true;
    if (address.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(address.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    out = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
    ::freeaddrinfo(list);
    return true;
}

// Adds up 16-bit big-endian words, folds the carries back in until none is left, then inverts. The
// words 0x0800, 0x0000, 0x1234 and 0x0001 add up to 0x1A35, which gives 0xE5CA.
std::uint16_t icmpChecksum(const std::uint8_t* p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Closes the descriptor on each return path of icmpPing; copying is barred because two owners
// would close it twice.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// An ICMP socket: datagram when permitted, raw otherwise. `raw` tells which.
int openIcmpSocket(bool& raw, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        raw = false;
        return fd;
    }
    // Saved because the second socket call overwrites errno.
    const int dgramErr = errno;
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        raw = true;
        return fd;
    }
    error = std::string("datagram socket: ") + std::strerror(dgramErr) + "; raw socket: " + std::strerror(errno);
    return -1;
}

}  // namespace

IcmpPingResult icmpPing(const std::string& address, int timeoutMs) {
    IcmpPingResult r;
    bool raw = false;
    const Socket sock(openIcmpSocket(raw, r.error));
    if (sock.fd() < 0) {
        r.result = -1;
        return r;
    }
    in_addr target{};
    if (!resolveIpv4(address, target)) return r;

    const int ttl = 255;
    ::setsockopt(sock.fd(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);

    // Datagram sockets put their own identifier in; raw ones keep ours.
    const std::uint16_t id = static_cast<std::uint16_t>(::getpid());
    const std::uint16_t seq = ++g_sequence;
    std::uint8_t request[8] = {ICMP_ECHO, 0, 0, 0, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
                               static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq)};
    // Bytes 2 and 3, the checksum field itself, must still be zero here.
    const std::uint16_t sum = icmpChecksum(request, sizeof request);
    request[2] = static_cast<std::uint8_t>(sum >> 8);
    request[3] = static_cast<std::uint8_t>(sum);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;
    if (::sendto(sock.fd(), request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        return r;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::uint8_t reply[1500];
    for (;;) {
        // Worked out anew in each round, so unrelated packets cannot stretch the time-out. The
        // cast drops fractions: 0.4 ms past the deadline still counts as 0 and polls once more
        // without waiting.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left < 0) return r;
        pollfd p{sock.fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return r;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            ::recvfrom(sock.fd(), reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return r;
        }
        std::size_t at = 0;
        if (raw) {
            if (n < 1) continue;
            // The low four bits count 4-byte words: 0x45 gives 5 * 4 = 20 bytes.
            at = static_cast<std::size_t>(reply[0] & 0x0F) * 4;  // IP header
        }
        if (static_cast<std::size_t>(n) < at + 8) continue;
        const std::uint8_t* icmp = reply + at;
        // A raw socket also sees other ICMP traffic, such as this very request when the target is
        // the local host.
        if (from.sin_addr.s_addr != target.s_addr || icmp[0] != ICMP_ECHOREPLY) continue;
        const std::uint16_t replySeq = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
        const std::uint16_t replyId = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
        if (replySeq != seq || (raw && replyId != id)) continue;
        r.result = 1;
        return r;
    }
}

}  // namespace quelnet
