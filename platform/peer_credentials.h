#pragma once
// Who is at the other end of a local (unix) stream socket: the kernel's
// record of the peer process, taken when the connection was made.
#include <optional>

namespace quelnet {

// The user id of the peer of the connected unix socket `fd`; nullopt when
// the system does not tell (not a unix socket, closed).
std::optional<unsigned> unixPeerUid(int fd);
// The effective user id of this process.
unsigned ownUid();

}  // namespace quelnet
