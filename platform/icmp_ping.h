#pragma once
// ICMP echo ("ping"): an unprivileged ICMP datagram socket where the system
// allows it, a raw ICMP socket otherwise.
#include <string>

namespace quelnet {

struct IcmpPingResult {
    // 1: an echo reply came; 0: none within the time-out, or the name did
    // not resolve (nothing sent); -1: no ICMP socket can be opened.
    int result = 0;
    std::string error;  // why, when result is -1
};

// One echo request without payload, TTL 255, to a dotted IPv4 address or a
// host name (its first IPv4 address).
IcmpPingResult icmpPing(const std::string& address, int timeoutMs);

}  // namespace quelnet
