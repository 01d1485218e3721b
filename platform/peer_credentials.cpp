/*
 * Reads user ids from the kernel: the socket peer's through SO_PEERCRED, accepted only when a
 * complete record came back, and this process's own effective one.
 */
#include "platform/peer_credentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace quelnet {

std::optional<unsigned> unixPeerUid(int fd) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    return static_cast<unsigned>(credentials.uid);
}

unsigned ownUid() { return static_cast<unsigned>(::geteuid()); }

}  // namespace quelnet
