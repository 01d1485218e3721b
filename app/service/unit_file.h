#pragma once
// The systemd unit that runs the gateway as a service: its name and text.
// Pure functions: no files, no processes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelnet {

// A valid unit name for a service name: characters outside [A-Za-z0-9:_.-]
// become "-", leading "-" and "." are dropped; ".service" is appended.
// "Quelnet 5.0.xxx" gives "Quelnet-5.0.xxx.service".
std::string unitNameFor(std::string_view serviceName);

// Splits a command line text into arguments: blanks separate them, double
// quotes group them, \" is a literal quote.
std::vector<std::string> splitCommandLine(std::string_view text);

// One argument of ExecStart=, double-quoted, with \ " % $ escaped.
std::string quoteExecArgument(std::string_view arg);

// The program path of an installation in the file-system hierarchy: its
// unit keeps settings in /etc/quelnet, logs in /var/log/quelnet and state in
// /var/lib/quelnet, each created by systemd.
inline constexpr std::string_view kFhsProgram = "/usr/sbin/quelnet";
inline constexpr std::string_view kFhsConfigDir = "/etc/quelnet";
inline constexpr std::string_view kFhsLogDir = "/var/log/quelnet";

// WatchdogSec= of the unit: the service sends a keep-alive only while the
// send thread makes progress (rounds, reconnect attempts); a statement on a
// server that stops answering holds a round for up to the driver's read
// time-out (20 s, retried by the client), so the interval leaves room for that.
inline constexpr int kWatchdogSeconds = 120;

struct UnitSpec {
    std::string description;           // Description=
    std::vector<std::string> command;  // program path and its arguments
    std::string user;                  // User= (empty: root)
    // Directories the gateway writes outside an FHS installation (its
    // program directory, a settings or log directory named on its command
    // line): ReadWritePaths=.
    std::vector<std::string> writablePaths;
};

// The unit file text, or nothing when a value cannot be written safely
// (control characters, a line ending in "\", an invalid user name, a
// writable path that is not absolute). Besides the service settings it
// holds the sandbox: what the channels need and nothing more (see the
// per-channel list in docs/operating.md).
std::optional<std::string> unitFileText(const UnitSpec& unit);

}  // namespace quelnet
