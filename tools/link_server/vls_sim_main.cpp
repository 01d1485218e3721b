// vls-sim: the simulated link server on the command line.
//   vls-sim <unix:/path | tcp:127.0.0.1:port> [--init N|none] [--result N]
//           [--lon-id "01 02 03 04 05 06"] [--waiting N] [--quiet]
//           [--exit-on-disconnect]
// Prints "listening <endpoint>", one line per call and (without --quiet)
// every message received ("<- ") and sent ("-> ") in hex. Commands on
// standard input, one per line:
//   init N | result N | waiting N | lonid TEXT | silent 0|1 | refuse-advise 0|1
//   expmsg CODE [HEX ...]    (no HEX: a message without data)
//   string A B TEXT | double A B VALUE | error A B CODE | flood N | drop | quit
// At the end of standard input it runs on until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "transport/hex_pairs.h"
#include "tools/link_server/vls_sim.h"

using namespace quelnet;

namespace {

std::mutex g_out;

void print(const std::string& line) {
    std::lock_guard g(g_out);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

std::uint32_t number(const std::string& text) { return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0)); }

bool command(sim::VlsSim& s, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::string a, b, rest;
    if (verb == "quit") return false;
    if (verb == "init") {
        in >> a;
        s.sendEvent(sim::initEvent(number(a)));
    } else if (verb == "result") {
        in >> a;
        s.setSendResult(static_cast<std::int32_t>(number(a)));
    } else if (verb == "waiting") {
        in >> a;
        s.setWaiting(static_cast<std::int32_t>(number(a)));
    } else if (verb == "lonid") {
        std::getline(in, rest);
        s.setLonId(rest);
    } else if (verb == "silent") {
        in >> a;
        s.setSilent(a == "1");
    } else if (verb == "refuse-advise") {
        in >> a;
        s.setAdviseRefused(a == "1");
    } else if (verb == "expmsg") {
        in >> a;
        std::getline(in, rest);
        const std::size_t first = rest.find_first_not_of(" \t");
        rest = first == std::string::npos ? std::string() : rest.substr(first);
        Array bytes;
        if (!parseHexPairs(rest, bytes)) {
            print("bad hex bytes: " + rest);
            return true;
        }
        s.sendEvent(sim::expMsgEvent(static_cast<std::uint16_t>(number(a)),
                                     rest.empty() ? std::nullopt
                                                  : std::optional(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))));
    } else if (verb == "string") {
        in >> a >> b;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        s.sendEvent(sim::stringEvent(number(a), number(b), rest));
    } else if (verb == "double" || verb == "error") {
        vls::Event e;
        in >> a >> b >> rest;
        e.id = verb == "double" ? vls::kEvDouble : vls::kEvError;
        e.n[0] = number(a);
        e.n[1] = number(b);
        if (e.id == vls::kEvDouble) e.value = std::strtod(rest.c_str(), nullptr);
        else e.n[2] = number(rest);
        s.sendEvent(e);
    } else if (verb == "flood") {
        in >> a;
        s.flood(number(a));
    } else if (verb == "drop") {
        s.dropConnections();
    } else if (!verb.empty()) {
        print("unknown command: " + verb);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vls-sim <unix:/path | tcp:127.0.0.1:port> [options]\n");
        return 2;
    }
    // Signals are taken by sigwait below, on this thread only.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    sim::VlsSim s;
    bool quiet = false;
    bool exitOnDisconnect = false;
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (opt == "--quiet" || opt == "--exit-on-disconnect") {
            (opt == "--quiet" ? quiet : exitOnDisconnect) = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vls-sim: %s needs a value\n", opt.c_str());
            return 2;
        }
        ++i;
        if (opt == "--init") s.setInitOnStart(value == "none" ? std::nullopt : std::optional(number(value)));
        else if (opt == "--result") s.setSendResult(static_cast<std::int32_t>(number(value)));
        else if (opt == "--lon-id") s.setLonId(value);
        else if (opt == "--waiting") s.setWaiting(static_cast<std::int32_t>(number(value)));
        else {
            std::fprintf(stderr, "vls-sim: unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    s.setTrace([quiet, exitOnDisconnect](const std::string& line) {
        if (quiet && (line.starts_with("<-") || line.starts_with("->"))) return;
        print(line);
        // Started by a client for one session: gone with it.
        if (exitOnDisconnect && line == "disconnected") std::_Exit(0);
    });
    std::string error;
    if (!s.listen(argv[1], error)) {
        std::fprintf(stderr, "vls-sim: cannot listen at %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    print("listening " + s.endpoint());
    std::string line;
    while (std::getline(std::cin, line))
        if (!command(s, line)) return 0;
    int sig = 0;
    sigwait(&stopSignals, &sig);
    return 0;
}
