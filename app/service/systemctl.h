#pragma once
// The service manager's command-line client. Every call runs the program
// with an argument vector (no shell): service names are outside input.
#include <chrono>
#include <string>
#include <vector>

namespace quelnet {

struct CommandResult {
    int code = 0;           // 0: success; else the exit status, or an errno value when it could not run
    std::string output;     // standard output
    std::string errorText;  // what went wrong, for the result message
};

// Runs `argv` (argv[0] looked up in PATH), collecting its output. A program
// that does not end within `limit` is killed (ETIMEDOUT).
CommandResult runCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs "systemctl" with `args` (QUELNET_SYSTEMCTL names another client).
CommandResult systemctl(const std::vector<std::string>& args);

// True when systemd manages this system (/run/systemd/system exists), or
// when QUELNET_SYSTEMCTL names a client: that client stands for the manager.
bool systemdRunning();

// The value of `key` in "key=value" lines, as "systemctl show" prints them.
std::string showValue(const std::string& output, const std::string& key);

}  // namespace quelnet
