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

struct UnitSpec {
    std::string description;           // Description=
    std::vector<std::string> command;  // program path and its arguments
    std::string user;                  // User= (empty: root)
};

// The unit file text, or nothing when a value cannot be written safely
// (control characters, a line ending in "\", an invalid user name).
std::optional<std::string> unitFileText(const UnitSpec& unit);

}  // namespace quelnet
