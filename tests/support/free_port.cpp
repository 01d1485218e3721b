/*
 * Has the system pick an unused port, reads its number and releases it; 0 means failure. The port
 * isn't reserved, so callers should bind it soon.
 */
#include "tests/support/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quelnet::test {

int freeLoopbackPort(int type) {
    const int s = ::socket(AF_INET, type, 0);
    if (s < 0) return 0;
    // The zeroed sin_port asks bind for any free port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(s);
    return ok ? ntohs(a.sin_port) : 0;
}

}  // namespace quelnet::test
