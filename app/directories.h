#pragma once
// Where the gateway finds Quelnet.ini and where it writes quelnet.log and
// position.dat: named by a command-line switch, else by an environment
// variable, else the program directory.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quelnet {

inline constexpr std::string_view kConfigDirSwitch = "--config-dir=";
inline constexpr std::string_view kLogDirSwitch = "--log-dir=";
inline constexpr const char* kConfigDirVariable = "QUELNET_CONFIG_DIR";
inline constexpr const char* kLogDirVariable = "QUELNET_LOG_DIR";

// The usage lines of the switches (printed by -help).
inline constexpr const char* kDirectoryUsage =
    "       [ --config-dir=DIR ] [ --log-dir=DIR ]   directory of Quelnet.ini / of quelnet.log and position.dat\n"
    "       (else QUELNET_CONFIG_DIR / QUELNET_LOG_DIR, else the program directory)\n";

struct Directories {
    std::string config;  // ends with "/"
    std::string log;     // ends with "/"
};

// "--config-dir=DIR" or "-config-dir=DIR" (and the same for the log
// directory): the directory it names, in `dir`.
bool isConfigDirSwitch(std::string_view arg, std::string* dir = nullptr);
bool isLogDirSwitch(std::string_view arg, std::string* dir = nullptr);

// The directories of `args` (the last switch of a kind wins, an empty
// value counts as absent), else of the variables `env` returns (nullptr or
// empty: unset), else `programDir`.
Directories resolveDirectories(const std::vector<std::string>& args,
                               const std::function<const char*(const char*)>& env, const std::string& programDir);

// `args` without the directory switches: the gateway's positional
// arguments (database selector, service name) stay where it looks for them.
std::vector<std::string> withoutDirectorySwitches(const std::vector<std::string>& args);

}  // namespace quelnet
