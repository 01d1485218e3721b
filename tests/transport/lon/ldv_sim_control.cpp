/*
 * Drives the simulated LON library from a test over a Unix stream socket, in a line-based text
 * protocol. The constructor loads the library and connects. After that each request goes out
 * through command(), and readLine() cuts the replies out of a buffer shared by all requests. Since
 * replies carry no tag, each one must be read to its end before the next request is sent. Failures
 * show up as empty results.
 */
#include "tests/transport/lon/ldv_sim_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "tests/support/test_paths.h"

namespace quelnet::test {

namespace {
std::string socketPathOf(const std::string& variant) {
    // One control socket per test process; the variant's library adds its suffix.
    static const std::string base = "/tmp/quelnet-ldvsim-" + std::to_string(::getpid()) + ".sock";
    ::setenv("QUELNET_LDV_SIM_CONTROL", base.c_str(), 1);
    return variant == "sim-nopin" ? base + ".nopin" : base;
}
}  // namespace

std::string LdvSimControl::libraryPath(const std::string& variant) { return buildDir() + "/libQorLDV-" + variant + ".so"; }

LdvSimControl::LdvSimControl(const std::string& variant) {
    const std::string path = socketPathOf(variant);
    if (!library_.open(libraryPath(variant))) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The control socket may not accept yet, so a fresh socket is tried every 20 ms; after 5 s fd_
    // stays -1 and connected() is false.
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            fd_ = fd;
            return;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

LdvSimControl::~LdvSimControl() {
    if (fd_ >= 0) ::close(fd_);
}

std::string LdvSimControl::readLine() {
    // One deadline covers the whole line, however many pieces it arrives in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const auto eol = buffer_.find('\n');
        if (eol != std::string::npos) {
            std::string line = buffer_.substr(0, eol);
            // Bytes behind the newline stay for the next call, as one recv can bring several
            // lines.
            buffer_.erase(0, eol + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return {};
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return {};
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string LdvSimControl::command(const std::string& line) {
    if (fd_ < 0) return {};
    const std::string out = line + "\n";
    // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that would end the
    // test process.
    if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return {};
    return readLine();
}

std::vector<std::string> LdvSimControl::calls(const std::string& prefix) {
    std::vector<std::string> all;
    std::string line = command("calls");
    // Lines that don't match are read too, up to "end"; left unread, they would be taken for the
    // next command's reply.
    while (!line.empty() && line != "end") {
        if (line.compare(0, prefix.size(), prefix) == 0) all.push_back(line);
        line = readLine();
    }
    return all;
}

std::map<std::string, long> LdvSimControl::stats() {
    std::map<std::string, long> values;
    std::istringstream in(command("stats"));
    std::string token;
    in >> token;  // "ok"
    while (in >> token) {
        const auto eq = token.find('=');
        // "open=0" gives values["open"] = 0; a token without '=' is skipped.
        if (eq != std::string::npos) values[token.substr(0, eq)] = std::strtol(token.c_str() + eq + 1, nullptr, 10);
    }
    return values;
}

}  // namespace quelnet::test
