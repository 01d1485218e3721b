/*
 * Builds the text of a systemd unit and the name and quoted arguments that go with it.
 * unitFileText rejects values that could break out of their line, quotes the command and paths,
 * picks sandbox settings from where those paths lie, and joins everything into one string.
 * unitNameFor is more lenient: it repairs a bad name instead of refusing it. splitCommandLine
 * turns one typed line into an argument list.
 */
#include "app/service/unit_file.h"

#include <algorithm>
#include <cctype>

namespace quelnet {
namespace {

// The limit covers the suffix too, which leaves 255 - 8 = 247 characters for the name.
constexpr size_t kMaxUnitName = 255;
constexpr std::string_view kUnitSuffix = ".service";

bool unitNameChar(char c) {
    // The cast matters: isalnum is undefined for negative values, which a plain char above 0x7f
    // may have.
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '.' || c == '-';
}

// A newline in a value would start a new directive in the unit file. Bytes from 0x80 up pass, so
// UTF-8 text is accepted.
bool hasControlChar(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// A value that stays on its own line of the unit file.
bool safeLineValue(std::string_view s) { return !hasControlChar(s) && (s.empty() || s.back() != '\\'); }

// A user name or numeric id as systemd accepts it for User=.
bool validUser(std::string_view u) {
    if (u.empty() || u.size() > 32 || u.front() == '-' || u.front() == '.') return false;
    return std::all_of(u.begin(), u.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
    });
}

// Unit values expand "%" specifiers: a literal "%" is written "%%".
std::string escapeSpecifiers(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string unitNameFor(std::string_view serviceName) {
    std::string name;
    // Replacing comes before trimming, so a bad first character goes away too: "/my gate" turns
    // into "-my-gate" and then "my-gate".
    for (char c : serviceName) name.push_back(unitNameChar(c) ? c : '-');
    const size_t first = name.find_first_not_of("-.");
    name = first == std::string::npos ? std::string() : name.substr(first);
    if (name.empty()) name = "quelnet";
    // Without the min, resize would pad a short name with null characters.
    name.resize(std::min(name.size(), kMaxUnitName - kUnitSuffix.size()));
    return name + std::string(kUnitSuffix);
}

std::vector<std::string> splitCommandLine(std::string_view text) {
    std::vector<std::string> args;
    std::string current;
    // inArg records that an argument has begun even if it has no characters yet, so a "" b gives
    // three arguments, the middle one empty.
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // This test precedes the plain quote test, so \" does not toggle grouping. Any other
        // backslash is an ordinary character.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            current.push_back('"');
            inArg = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg) args.push_back(std::move(current));
            // A moved-from string has an unspecified value; clear makes it empty again.
            current.clear();
            inArg = false;
        } else {
            current.push_back(c);
            inArg = true;
        }
    }
    // Ends the last argument, also when its closing quote is absent.
    if (inArg) args.push_back(std::move(current));
    return args;
}

// Escaping works per character: a"b becomes "a\"b" and 5$ becomes "5$$". An empty argument becomes
// "", so it still counts as one.
std::string quoteExecArgument(std::string_view arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '\\' || c == '"') out.push_back('\\');
        else if (c == '%') out.push_back('%');
        else if (c == '$') out.push_back('$');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::optional<std::string> unitFileText(const UnitSpec& unit) {
    if (unit.command.empty() || !safeLineValue(unit.description)) return std::nullopt;
    if (!unit.user.empty() && !validUser(unit.user)) return std::nullopt;
    std::string exec;
    for (const auto& arg : unit.command) {
        if (hasControlChar(arg)) return std::nullopt;
        // exec is empty only before the first argument, since a quoted one has at least two
        // characters.
        if (!exec.empty()) exec.push_back(' ');
        exec += quoteExecArgument(arg);
    }

    std::string writable;
    for (const auto& path : unit.writablePaths) {
        if (path.empty() || path.front() != '/' || hasControlChar(path)) return std::nullopt;
        if (!writable.empty()) writable.push_back(' ');
        writable += quoteExecArgument(path);
    }
    const bool fhs = unit.command.front() == kFhsProgram;
    // Paths the sandbox would hide: a program or directory under /tmp needs
    // the real /tmp, one under a home directory needs the homes (read-only,
    // its own directory writable).
    std::vector<std::string> paths = unit.writablePaths;
    // The program itself must be visible as well, so its path is tested along with the writable
    // ones.
    paths.push_back(unit.command.front());
    auto anyUnder = [&paths](std::initializer_list<std::string_view> roots) {
        return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
            return std::any_of(roots.begin(), roots.end(), [&](std::string_view r) {
                // The slash test keeps "/tmpfiles/x" from matching "/tmp", while "/tmp/x" matches.
                return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
            });
        });
    };
    const bool needsTmp = anyUnder({"/tmp", "/var/tmp"});
    const bool needsHome = anyUnder({"/home", "/root", "/run/user"});

    std::string text =
        "# Written by the gateway's \"-install\"; \"-uninstall\" removes it.\n"
        "[Unit]\n"
        "Description=" + escapeSpecifiers(unit.description) + "\n"
        "Wants=network-online.target\n"
        "After=network-online.target\n"
        "\n"
        "[Service]\n"
        "Type=notify\n"
        "ExecStart=" + exec + "\n"
        "Restart=on-failure\n"
        "WatchdogSec=" + std::to_string(kWatchdogSeconds) + "\n";
    if (!unit.user.empty()) text += "User=" + unit.user + "\n";
    if (fhs) {
        // The directory names below must stay in step with the kFhs paths, since systemd itself
        // resolves them under /etc and /var/log.
        text += "Environment=QUELNET_CONFIG_DIR=" + std::string(kFhsConfigDir) +
                " QUELNET_LOG_DIR=" + std::string(kFhsLogDir) + "\n"
                "ConfigurationDirectory=quelnet\n"
                "LogsDirectory=quelnet\n"
                "StateDirectory=quelnet\n";
    }
    text +=
        "UMask=0027\n"
        "\n"
        "# Sandbox. Address families: AF_UNIX (database socket, link server,\n"
        "# notifications), AF_INET/AF_INET6 (database, LAN and XPort UDP, ICMP\n"
        "# datagram ping, link server on loopback, metrics), AF_NETLINK\n"
        "# (getifaddrs for the XPort broadcast). No capability: the ping uses\n"
        "# unprivileged ICMP datagram sockets. Devices: the serial lines and modems.\n"
        "ProtectSystem=strict\n";
    // ProtectSystem=strict makes nearly the whole file system read-only; these paths are the
    // exceptions.
    if (!writable.empty()) text += "ReadWritePaths=" + writable + "\n";
    text += std::string("ProtectHome=") + (needsHome ? "read-only" : "yes") + "\n";
    // PrivateTmp replaces both /tmp and /var/tmp, hence one flag for the two roots.
    if (!needsTmp) text += "PrivateTmp=yes\n";
    text +=
        "NoNewPrivileges=yes\n"
        "CapabilityBoundingSet=\n"
        "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
        "SystemCallFilter=@system-service\n"
        "SystemCallErrorNumber=EPERM\n"
        "SystemCallArchitectures=native\n"
        "DevicePolicy=closed\n"
        "DeviceAllow=char-ttyS rw\n"
        "DeviceAllow=char-ttyUSB rw\n"
        "DeviceAllow=char-ttyACM rw\n"
        "ProtectKernelTunables=yes\n"
        "ProtectKernelModules=yes\n"
        "ProtectKernelLogs=yes\n"
        "ProtectControlGroups=yes\n"
        "ProtectClock=yes\n"
        "ProtectHostname=yes\n"
        "ProtectProc=invisible\n"
        "RestrictNamespaces=yes\n"
        "RestrictRealtime=yes\n"
        "RestrictSUIDSGID=yes\n"
        "LockPersonality=yes\n"
        "MemoryDenyWriteExecute=yes\n"
        "RemoveIPC=yes\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n";
    return text;
}

}  // namespace quelnet
