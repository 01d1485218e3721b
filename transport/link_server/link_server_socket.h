#pragma once
// The link server reached over a local socket with our message protocol
// (vls_protocol.h), and the factory that makes link servers by ProgID.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transport/link_server/link_server.h"

namespace quelnet {

// The ProgID under which the gateway asks for its link server.
inline constexpr const char* kLinkServerProgId = "VexalinkServer.VLSCtrl.1";

// The endpoint when the setting names none.
inline constexpr const char* kDefaultLinkServerEndpoint = "unix:/run/quelnet/vls.sock";

// "unix:/path" or "tcp:<loopback address>:<port>".
struct LinkServerEndpoint {
    bool unix = true;
    std::string path;  // unix
    std::string host;  // tcp
    int port = 0;      // tcp
};
// Nullopt with `why` set for any other text (a TCP address must be a loopback address).
std::optional<LinkServerEndpoint> parseLinkServerEndpoint(std::string_view text, std::string& why);
// The user id a `VlsServerUid` text names (empty: this process's own);
// nullopt with `why` set for anything but a decimal number.
std::optional<unsigned> parseLinkServerUid(std::string_view text, std::string& why);

struct LinkServerOptions {
    std::string endpoint;       // setting `VlsEndpoint`
    std::string serverCommand;  // setting `VlsServerCommand`: run when the first connect is refused
    // Setting `VlsServerUid`: the only user id whose process is accepted at
    // the far end of a unix endpoint; empty: the gateway's own.
    std::string serverUid;
    // Where the connection's own lines go (connection lost and back, dropped messages).
    std::function<void(const std::string&)> log;
    std::chrono::milliseconds callTimeout{2000};
    // A server that keeps its connection but leaves a call unanswered this
    // long is taken as lost: the connection is closed and made anew.
    std::chrono::milliseconds silenceLimit{3000};
    std::chrono::milliseconds reconnectPause{500};
    // How long connects are retried after the server command was started.
    std::chrono::milliseconds startWait{2000};
    // Events received and not yet delivered; more are dropped (and counted).
    std::size_t eventQueueLimit = 4096;
};

// The link server registered under `progId`, attached to (connected) or,
// when that is refused and a server command is set, started and then
// attached to. Null when the ProgID is unknown or no server could be reached;
// `why` then says why.
std::unique_ptr<LinkServer> createLinkServer(std::string_view progId, const LinkServerOptions& options,
                                             std::string& why);

}  // namespace quelnet
