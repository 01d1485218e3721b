// modem_sim: a GSM modem on a pseudo-terminal. Prints the path to open
// ("port <path>") and then every byte string received ("rx <hex>") and sent
// ("tx <hex>"), one line each. Commands on standard input: "sysstart",
// "silent on|off", "hold on|off" (the SMS prompt), "refuse on|off" (numbers),
// "refuse-text on|off" (SMS texts answered with ERROR), "quit" (or end of input); each command is confirmed with "done <command>".
//   modem_sim [--pin N] [--puk N] [--sim "SIM PIN"|"SIM PUK"|READY] [--silent] [--ref N]
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "tools/gsm/modem_sim.h"

namespace {

std::mutex outMutex;

void printHex(const char* tag, const std::string& bytes) {
    std::lock_guard g(outMutex);
    std::printf("%s", tag);
    for (unsigned char c : bytes) std::printf(" %02X", c);
    std::printf("\n");
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr, "usage: modem_sim [--pin N] [--puk N] [--sim STATE] [--silent] [--ref N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    quelnet::sim::ModemOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--silent") {
            options.silent = true;
            continue;
        }
        const char* v = next();
        if (!v) return usage();
        if (a == "--pin") options.pin = v;
        else if (a == "--puk") options.puk = v;
        else if (a == "--sim") options.simState = v;
        else if (a == "--ref") options.firstMessageReference = std::atoi(v);
        else return usage();
    }
    quelnet::sim::ModemSim modem(options);
    if (!modem.ok()) {
        std::fprintf(stderr, "modem_sim: %s\n", modem.error().c_str());
        return 1;
    }
    modem.setTrace([](bool received, const std::string& bytes) { printHex(received ? "rx" : "tx", bytes); });
    {
        std::lock_guard g(outMutex);
        std::printf("port %s\n", modem.slavePath().c_str());
        std::fflush(stdout);
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        if (line == "sysstart") modem.sysstart();
        else if (line == "silent on" || line == "silent off") modem.setSilent(line == "silent on");
        else if (line == "hold on" || line == "hold off") modem.holdPrompt(line == "hold on");
        else if (line == "refuse on" || line == "refuse off") modem.refuseNumbers(line == "refuse on");
        else if (line == "refuse-text on" || line == "refuse-text off") modem.refuseTexts(line == "refuse-text on");
        else continue;
        std::lock_guard g(outMutex);
        std::printf("done %s\n", line.c_str());
        std::fflush(stdout);
    }
    return 0;
}
