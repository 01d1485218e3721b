// xport_sim: plays one XPort adapter on its UDP configuration port for the
// tests. It answers search requests (00 00 00 F6) with a search reply
// (00 00 00 F7 + 26 bytes, the MAC address at bytes 24-29) and each command
// given with --reply with its datagram, after --delay-ms. Every received
// datagram is written to standard output as "rx <sender> <hex>", every sent
// one as "tx <address> <hex>". It ends on SIGTERM/SIGINT or after --seconds.
//
//   xport_sim --bind 10.77.0.2 [--port 30718] [--mac 00-20-4A-12-34-56]
//             [--reply E0=000000D0112233]... [--delay-ms 0] [--seconds 120]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// The handler only sets this flag, since little else is allowed in a signal handler; the main loop
// tests it before each poll.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

// Characters that are not hex digits are skipped, so "00-20-4A" and "00204A" give the same three
// bytes. A single digit left over at the end is ignored: "ABC" gives only AB.
std::vector<unsigned char> hexBytes(const std::string& text) {
    std::vector<unsigned char> out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Each byte brings its own leading space, which is why the "rx" and "tx" formats have none between
// the address and the bytes.
std::string hexText(const unsigned char* d, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, " %02X", d[i]);
        s += b;
    }
    return s;
}

int usage() {
    std::fprintf(stderr,
                 "usage: xport_sim --bind IP [--port N] [--mac AA-BB-CC-DD-EE-FF] [--reply CMD=HEX]... "
                 "[--delay-ms N] [--seconds N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bindIp;
    int port = 30718;
    std::vector<unsigned char> mac{0x00, 0x20, 0x4A, 0x12, 0x34, 0x56};
    std::map<int, std::vector<unsigned char>> replies;
    int delayMs = 0;
    int seconds = 120;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value, so an option at the end of the line without one shows the
        // usage.
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        if (a == "--bind") bindIp = v;
        else if (a == "--port") port = std::atoi(v.c_str());
        else if (a == "--mac") mac = hexBytes(v);
        else if (a == "--delay-ms") delayMs = std::atoi(v.c_str());
        else if (a == "--seconds") seconds = std::atoi(v.c_str());
        else if (a == "--reply") {
            const auto eq = v.find('=');
            if (eq == std::string::npos) return usage();
            // "E0=000000D0112233" stores 7 bytes under 0xE0, the command byte that the loop looks
            // up. If a command is given twice, the last reply wins.
            replies[static_cast<int>(std::stoul(v.substr(0, eq), nullptr, 16))] = hexBytes(v.substr(eq + 1));
        } else return usage();
    }
    // The MAC address must have six bytes to fill bytes 24 to 29 of the 30-byte search reply
    // exactly.
    if (bindIp.empty() || mac.size() != 6) return usage();
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    // 0.0.0.0 also takes directed broadcasts; replies then leave from the
    // namespace's primary address.
    if (inet_pton(AF_INET, bindIp.c_str(), &local.sin_addr) != 1) return usage();
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("xport_sim: bind");
        return 1;
    }
    std::printf("ready %s:%d\n", bindIp.c_str(), port);
    // Flushed at once, as is every later line, because output to a pipe is otherwise held back
    // until a buffer fills. Whoever reads "ready" can send straight away, since the socket is
    // already bound.
    std::fflush(stdout);

    // The steady clock keeps the running time right even if the system time is changed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!stopRequested && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // The 200 ms limit makes the loop look at the flag and the end time even without traffic.
        // A poll interrupted by a signal returns -1 and goes the same way.
        if (poll(&p, 1, 200) <= 0) continue;
        unsigned char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        std::printf("rx %s%s\n", ip, hexText(buf, static_cast<std::size_t>(n)).c_str());
        std::fflush(stdout);
        // The command is in the fourth byte, so a shorter datagram is logged but gets no answer.
        if (n < 4) continue;
        std::vector<unsigned char> reply;
        // Tested before the map, so a --reply given for F6 has no effect.
        if (buf[3] == 0xF6) {
            reply.assign(30, 0);
            reply[3] = 0xF7;
            // Bytes 4 to 23 hold their own index, so byte 10 is 0x0A.
            for (int i = 4; i < 24; ++i) reply[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
            std::copy(mac.begin(), mac.end(), reply.begin() + 24);
        } else if (const auto it = replies.find(buf[3]); it != replies.end()) {
            reply = it->second;
        }
        // Reached with an unknown command and also with an empty reply such as "E0=", which makes
        // the adapter stay silent on that command.
        if (reply.empty()) continue;
        // The wait holds up the whole loop; datagrams that come in meanwhile stay in the socket's
        // buffer and are answered in turn.
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // The reply goes to the address and port the request came from, though the log shows only
        // the address.
        sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        std::printf("tx %s%s\n", ip, hexText(reply.data(), reply.size()).c_str());
        std::fflush(stdout);
    }
    close(fd);
    return 0;
}
