/*
 * Turns the command line and the environment into the two directories the gateway works with.
 * resolveDirectories tries the switches, then the variables, then the program directory,
 * separately for the config and the log directory. Its scan and withoutDirectorySwitches both
 * recognise a switch through takeSwitch, so what is read as a switch is also what gets removed.
 */
#include "app/directories.h"

namespace quelnet {
namespace {

// The value after "--<name>" or "-<name>" (`prefix` is the "--" form).
bool takeSwitch(std::string_view arg, std::string_view prefix, std::string* dir) {
    // Both forms shrink to the bare name: "-log-dir=/x" and "--log-dir=/x" become "log-dir=/x",
    // which is compared with `prefix` without its dashes. A lone "-" is no switch.
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') arg.remove_prefix(1);
    else if (arg.substr(0, 2) == "--") arg.remove_prefix(2);
    else return false;
    prefix.remove_prefix(2);
    if (arg.substr(0, prefix.size()) != prefix) return false;
    if (dir) *dir = std::string(arg.substr(prefix.size()));
    return true;
}

// An empty string stays empty, so that it does not turn into "/", the root directory.
std::string withSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    return dir;
}

}  // namespace

bool isConfigDirSwitch(std::string_view arg, std::string* dir) { return takeSwitch(arg, kConfigDirSwitch, dir); }

bool isLogDirSwitch(std::string_view arg, std::string* dir) { return takeSwitch(arg, kLogDirSwitch, dir); }

Directories resolveDirectories(const std::vector<std::string>& args,
                               const std::function<const char*(const char*)>& env, const std::string& programDir) {
    std::string config, log;
    for (const auto& arg : args) {
        std::string dir;
        if (isConfigDirSwitch(arg, &dir) && !dir.empty()) config = dir;
        else if (isLogDirSwitch(arg, &dir) && !dir.empty()) log = dir;
    }
    auto fromEnv = [&](const char* name) {
        const char* value = env ? env(name) : nullptr;
        return value && *value ? std::string(value) : std::string();
    };
    if (config.empty()) config = fromEnv(kConfigDirVariable);
    if (log.empty()) log = fromEnv(kLogDirVariable);
    if (config.empty()) config = programDir;
    if (log.empty()) log = programDir;
    return {withSlash(config), withSlash(log)};
}

std::vector<std::string> withoutDirectorySwitches(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const auto& arg : args)
        if (!isConfigDirSwitch(arg) && !isLogDirSwitch(arg)) out.push_back(arg);
    return out;
}

}  // namespace quelnet
