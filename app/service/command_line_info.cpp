/*
 * Turns the argument list into one CNTServiceCommandLineInfo. parseServiceCommandLine drops the
 * gateway's own leading arguments and feeds the rest in order to parseParam, which tries whole
 * words first, then prefixed values. Matching there ignores case, and a later argument overwrites
 * what an earlier one set.
 */
#include "app/service/command_line_info.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "base/settings.h"

namespace quelnet {
namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative char values, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The text after `prefix` when `arg` begins with it (case-insensitive).
bool takePrefix(std::string_view arg, std::string_view prefix, std::string& rest) {
    if (arg.size() < prefix.size() || !equalsNoCase(arg.substr(0, prefix.size()), prefix)) return false;
    // Empty when `arg` is just the prefix, so "SN:" sets an empty name.
    rest = std::string(arg.substr(prefix.size()));
    return true;
}

struct VerbName {
    const char* name;
    ServiceVerb verb;
};

constexpr VerbName kVerbs[] = {
    {"install", ServiceVerb::Install},        {"start", ServiceVerb::Start},
    {"pause", ServiceVerb::Pause},            {"continue", ServiceVerb::Continue},
    {"stop", ServiceVerb::Stop},              {"remove", ServiceVerb::Uninstall},
    {"uninstall", ServiceVerb::Uninstall},    {"debug", ServiceVerb::DebugService},
    {"app", ServiceVerb::DebugService},       {"application", ServiceVerb::DebugService},
    {"console", ServiceVerb::DebugService},   {"help", ServiceVerb::ShowHelp},
    {"?", ServiceVerb::ShowHelp},
};

}  // namespace

void CNTServiceCommandLineInfo::parseParam(std::string_view arg) {
    // Strips one character only: "stop", "-stop" and "/stop" match, "--stop" does not.
    if (!arg.empty() && (arg.front() == '-' || arg.front() == '/')) arg.remove_prefix(1);
    for (const auto& v : kVerbs) {
        if (equalsNoCase(arg, v.name)) {
            verb = v.verb;
            return;
        }
    }
    if (equalsNoCase(arg, "silent")) {
        silent = true;
        return;
    }
    if (equalsNoCase(arg, "auto")) {
        autoStart = true;
        return;
    }
    std::string rest;
    if (takePrefix(arg, "T:", rest)) {
        // Clamped before narrowing: a negative number becomes 0, and 3000000000 becomes INT_MAX
        // instead of wrapping.
        timeoutMs = static_cast<int>(std::clamp<std::int64_t>(leadingInt(rest), 0, INT_MAX));
    } else if (takePrefix(arg, "SCL:", rest)) {
        serviceCommandLine = rest;
    } else if (takePrefix(arg, "SDN:", rest)) {
        displayName = rest;
    } else if (takePrefix(arg, "SD:", rest)) {
        // The colon belongs to the prefix, so "SDN:x" cannot match here, whatever the order of the
        // tests.
        description = rest;
    } else if (takePrefix(arg, "SN:", rest)) {
        serviceName = rest;
    } else if (takePrefix(arg, "U:", rest)) {
        userName = rest;
    } else if (takePrefix(arg, "P:", rest)) {
        password = rest;
    }
}

CNTServiceCommandLineInfo parseServiceCommandLine(const std::vector<std::string>& args) {
    CNTServiceCommandLineInfo info;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i == 0 && a.find("QOR_DB:") != std::string::npos) continue;
        // Only '-' marks a switch in second place; "stop" or "/stop" there is skipped as a service
        // name.
        if (i == 1 && (a.empty() || a.front() != '-')) continue;
        info.parseParam(a);
    }
    return info;
}

}  // namespace quelnet
