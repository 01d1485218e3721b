/*
 * Sends raw request bytes over one TCP connection to loopback and gathers the reply until the peer
 * closes. httpGet builds its request on top of that exchange and strips the header, and
 * sampleValue then picks one number out of the body text.
 */
#include "tests/support/http_get.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace quelnet::test {

std::optional<std::string> httpExchange(int port, const std::string& request, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return std::nullopt;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return std::nullopt;
    }
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may close early on an oversized request; read what it answered
        sent += static_cast<size_t>(n);
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        // The remaining time is worked out again before each receive, so a server that trickles
        // bytes cannot stretch the limit. When time runs out, whatever has arrived is discarded.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{s, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ::close(s);
            return std::nullopt;
        }
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        // An error before the first byte is a failure; after some bytes it ends the response like
        // a normal close. A close without any bytes yields an empty string, not nullopt.
        if (n < 0 && out.empty()) {
            ::close(s);
            return std::nullopt;
        }
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(s);
    return out;
}

std::optional<std::string> httpGet(int port, const std::string& path) {
    // No Connection header is sent, so the server has to close by itself; otherwise the exchange
    // runs into its limit.
    const auto response = httpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    if (!response || response->rfind("HTTP/1.1 200 ", 0) != 0) return std::nullopt;
    const auto body = response->find("\r\n\r\n");
    if (body == std::string::npos) return std::nullopt;
    return response->substr(body + 4);
}

// The blank required after the series keeps "jobs" from matching "jobs_total 4". atoll stops at a
// decimal point, so "3.7" gives 3.
long long sampleValue(const std::string& body, const std::string& series) {
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 && line[series.size()] == ' ')
            return std::atoll(line.c_str() + series.size() + 1);
    return -1;
}

}  // namespace quelnet::test
