#include "app/service/service_reporter.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace quelnet {
namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

}  // namespace

void SystemdReporter::notify(std::string_view message) {
    const std::string text(message);
    sd_notify(0, text.c_str());
}

void SystemdReporter::event(std::string_view source, std::uint32_t id, std::string_view text) {
    const std::string src(source), msg(text);
    // The journal library drops entries silently when the journal is not
    // there (no systemd): then they go to standard error.
    if (::access(kJournalSocket, F_OK) == 0 &&
        sd_journal_send("MESSAGE=Event 0x%08X: %s", id, msg.c_str(), "PRIORITY=6",  // LOG_INFO
                        "SYSLOG_IDENTIFIER=%s", src.c_str(), "QUELNET_EVENT_ID=0x%08X", id, nullptr) >= 0)
        return;
    std::fprintf(stderr, "%s: Event 0x%08X: %s\n", src.c_str(), id, msg.c_str());
}

std::chrono::microseconds SystemdReporter::watchdogInterval() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds(0);
    return std::chrono::microseconds(usec);
}

}  // namespace quelnet
