// ldv_sim_ctl: sends one command to a loaded libQorLDV-sim and prints its
// answer (for the demo and by hand).
//   ldv_sim_ctl <control socket> <command ...>
// e.g. ldv_sim_ctl .state/demo/ldv-sim.sock pin 05 06 07 08 09 0A 90 00 3A 05 01 84 04 01
// Exit status 0 when the answer begins with "ok" or ends a list ("end").
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ldv_sim_ctl <control socket> <command ...>\n");
        return 2;
    }
    sockaddr_un addr{};
    if (std::strlen(argv[1]) >= sizeof addr.sun_path) return 2;
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, argv[1]);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::string line;
    for (int i = 2; i < argc; ++i) line += (i > 2 ? " " : "") + std::string(argv[i]);
    line += '\n';
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return 1;
    // One line, or for "calls" every line up to "end"; at most 5 s of silence.
    const bool list = std::string(argv[2]) == "calls";
    std::string buffer;
    for (;;) {
        const auto eol = buffer.find('\n');
        if (eol != std::string::npos) {
            const std::string reply = buffer.substr(0, eol);
            buffer.erase(0, eol + 1);
            std::printf("%s\n", reply.c_str());
            if (!list || reply == "end") {
                ::close(fd);
                return reply.rfind("ok", 0) == 0 || reply == "end" ? 0 : 1;
            }
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::fprintf(stderr, "no answer\n");
    return 1;
}
