/*
 * Keeps two process-wide text maps, settings and communication parameters, behind one shared
 * mutex, and reads and rewrites the INI file. loadSettings walks a table of known keys, asks
 * readIniValue for each and stores the file's value or the default; the typed getters then parse
 * the stored text on each call. The INI path is itself built from settings, so `ConfigDir` or
 * `Path` has to be in the map before loading. Writing goes to the file alone, through a temporary
 * file and a rename, and leaves the map as it was.
 */
#include "base/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <shared_mutex>
#include <vector>

#include "base/log_file.h"

namespace quelnet {
namespace {

// One mutex guards both maps: readers share it, writers take it alone. The transparent std::less<>
// lets find() take a string_view without building a string first.
struct Maps {
    std::shared_mutex mutex;
    std::map<std::string, std::string, std::less<>> settings;
    std::map<std::string, std::string, std::less<>> params;
};

// Built on first use, so code running during static initialisation can already store or read
// settings.
Maps& maps() {
    static Maps m;
    return m;
}

// Kept outside the mutex as an atomic, so that paramsLoaded() can be polled without waiting for a
// writer of the maps.
std::atomic<bool> g_paramsLoaded{false};

constexpr size_t kIniLineLimit = 255;  // characters per read, as lines are read
// Counts whole lines, not pieces, and applies to writeIniValue; reading has no such limit.
constexpr size_t kIniMaxLines = 500;

// One row of the table below. Rows of a section must stay together, since defaultIniText starts a
// new heading at each change of section. Keys must be unique over all sections, because the
// settings map is indexed by key alone.
struct Default {
    const char* section;
    const char* key;
    const char* value;
};

// In the order they are read.
constexpr Default kDefaults[] = {
    {"Database", "DbTyp", "1"},
    {"Database", "DsnName", "QUELNET_MYSQL_DB"},
    {"Database", "lastDatabase", "unknown"},
    {"Database", "lastuser", ""},
    {"Database", "UseTLS", ""},
    {"Database", "Driver", ""},
    {"Database", "Server", ""},
    {"Database", "Port", ""},
    {"Database", "sslMode", ""},
    {"Database", "SSLCA", ""},
    {"Database", "SSLVERIFY", ""},
    {"Database", "tls_versions", ""},
    {"Database", "DbUser", "Communication"},
    {"Database", "DbPassword", ""},
    {"Database", "DriverOptions", ""},
    {"Quelnet", "ForceUpdate", "0"},
    {"Quelnet", "serviceName", "Quelnet 5.0.xxx"},
    {"Quelnet", "MaxFileLenght", "100000"},
    {"Quelnet", "MaxBuffer", "10"},
    {"Quelnet", "WumAes", "0"},
    {"Quelnet", "Console", "0"},
    {"Quelnet", "Timerswitch", "1"},
    {"Quelnet", "Plan2LoadInterval", "20"},
    {"Quelnet", "TimerswitchLoadTime", "20"},
    {"Quelnet", "TimerswitchTestTime", "5"},
    {"Quelnet", "PC_UID", " 00 00 00 01"},
    {"Quelnet", "ProgId", " 90 00 3A 05 01 84 04 01"},
    {"Quelnet", "LdvLibrary", "libQorLDV.so"},
    {"Quelnet", "ComputerName", ""},
    // A standby pair: the computer whose devices this gateway serves while it
    // holds that computer's server lock; the takeover time (s) and check interval (ms).
    {"Quelnet", "StandbyFor", ""},
    // One local IPv4 address the LAN listeners bind to; empty: all.
    {"Quelnet", "LanBindAddress", ""},
    {"Quelnet", "StandbyTakeover", "15"},
    {"Quelnet", "StandbyCheck", "1000"},
    {"Quelnet", "VlsEndpoint", "unix:/run/quelnet/vls.sock"},
    {"Quelnet", "VlsServerCommand", ""},
    // Empty: only a link server running as the gateway's own user is accepted.
    {"Quelnet", "VlsServerUid", ""},
    // The SIM's PIN and PUK and the code at the end of every SMS: secrets, never shown.
    {"Quelnet", "GsmPin", ""},
    {"Quelnet", "GsmPuk", ""},
    {"Quelnet", "GsmAccessCode", ""},
    // Operating counters: HTTP endpoint (0: none) and the summary line's interval in seconds (0: none).
    {"Quelnet", "MetricsPort", "0"},
    {"Quelnet", "MetricsAddress", "127.0.0.1"},
    {"Quelnet", "StatisticInterval", "0"},
    {"Quelnet", "LanAesKeyDefault", "5C 0E 92 D7 6C 68 E4 A1 06 F9 2D 8B C3 47 1A 7E"},
    {"Debug", "Debug", "0"},
    {"Debug", "GsmDebug", "0"},
    {"Debug", "LdvDebug", "0"},
    {"Debug", "LanDebug", "0"},
    {"Debug", "DbDebugSelect", "0"},
    {"Debug", "DbDebugResult", "0"},
    {"Debug", "EnableLDVLog", "0"},
    {"Debug", "LfNr", "0"},
    {"Debug", "TlgDecodeType", "LONG"},
    {"Debug", "rs232Debug", "0"},
    {"Debug", "DebugWatchdog", "0"},
    {"Debug", "BROADCAST_SAFE", "0"},
    {"Debug", "BROADCAST_ENABLED", "0"},
    {"Debug", "FrameCouterLWQF80", "0"},
};

std::string upper(std::string_view s) {
    std::string out(s);
    // The cast matters: std::toupper is undefined for a negative char, which bytes above 127 can
    // be.
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

void stripLineEnd(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

// Reads the file as the settings reader sees it: pieces of at most 255
// characters, a longer line continuing as the next piece.
std::vector<std::string> readPieces(std::ifstream& in) {
    std::vector<std::string> pieces;
    std::string line;
    while (std::getline(in, line)) {
        // getline sets eof when the last line has no line feed, so this tells whether one was
        // really there.
        const bool ended = !in.eof();
        size_t pos = 0;
        // The body runs at least once, so an empty line still yields a piece holding just its line
        // feed. A line of 300 characters gives pieces of 255 and 45, the line feed going on the
        // second.
        do {
            std::string piece = line.substr(pos, kIniLineLimit);
            pos += piece.size();
            if (pos >= line.size() && ended) piece += '\n';
            pieces.push_back(std::move(piece));
        } while (pos < line.size());
    }
    return pieces;
}

// "#" counts in the first column only; a line with a blank before it is not a comment.
bool isComment(std::string_view line) { return !line.empty() && line.front() == '#'; }

// A section line: its first non-blank character is "[" (a "[" inside a value
// does not start a section).
bool isSectionLine(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] == '[';
}

// The key of a key line: the text before the first "=", exactly.
bool keyMatches(std::string_view line, std::string_view key) {
    // No trimming takes place: "Port =1" has the key "Port " with its blank and does not match
    // "Port".
    const auto eq = line.find('=');
    return eq != std::string_view::npos && line.substr(0, eq) == key;
}

// Writes `text` to a new file beside `path` and renames it over `path`, so a
// reader (or a crash) sees either the old or the new file, never a part. The
// new file keeps the old one's permission bits.
bool replaceFile(const std::string& path, const std::string& text) {
    struct stat st {};
    // A file that cannot be examined gets 0600, readable by its owner alone, because the text may
    // hold passwords.
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    // The temporary file lies in the same directory because rename() replaces atomically only
    // within one file system.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal before any byte was written is no failure; the same write is repeated. A short
        // write advances `done` and the loop sends the rest.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // pointing at an empty or partial file.
    ok = ok && ::fsync(fd) == 0;
    // close() stands first in the expression so that the descriptor is released even after an
    // earlier step failed.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

// Skips leading white space, takes one optional sign and stops at the first non-digit: " -12ab"
// gives -12, "abc" and "" give 0.
std::int64_t leadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    std::int64_t v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Checked before multiplying, so v * 10 + 9 still fits. Digits past this point are
        // dropped: twenty 9s come back as eighteen 9s.
        if (v > (INT64_MAX - 9) / 10) break;  // saturate rather than overflow
        v = v * 10 + (text[i] - '0');
    }
    return neg ? -v : v;
}

// `ConfigDir` wins over `Path`. The file name is appended without a separator, so the setting must
// end in "/"; with both empty the name is relative to the working directory.
std::string iniFilePath() {
    const std::string dir = getSetting("ConfigDir");
    return (dir.empty() ? getSetting("Path") : dir) + kIniFileName;
}

// Opens and reads the file anew on each call. `out` is changed only when the result is true, and
// an empty value such as "Port=" counts as found.
bool readIniValue(std::string_view section, std::string_view key, std::string& out) {
    std::ifstream in(iniFilePath(), std::ios::binary);
    if (!in) return false;
    const auto pieces = readPieces(in);
    size_t i = 0;
    for (; i < pieces.size(); ++i) {
        const auto& p = pieces[i];
        if (isComment(p)) continue;
        // A substring test: "Debug" is matched by "[Debug]" and equally by "[GsmDebug]" if that
        // comes first.
        if (isSectionLine(p) && p.find(section) != std::string::npos) break;
    }
    // Steps over the heading itself. When no section matched, i is already at the end and the loop
    // does not run.
    for (++i; i < pieces.size(); ++i) {
        const auto& p = pieces[i];
        if (isComment(p)) continue;
        // The search ends at the next heading, even if a later section would match as well.
        if (isSectionLine(p)) return false;
        if (keyMatches(p, key)) {
            // The value comes from this piece alone: after "DbUser=", 7 characters long, at most
            // 248 characters are returned.
            out = p.substr(p.find('=') + 1);
            stripLineEnd(out);
            return true;
        }
    }
    return false;
}

// Works on whole lines rather than 255-character pieces, and collects the complete new text before
// the file is replaced. Returns true also when no line had the key.
bool writeIniValue(std::string_view section, std::string_view key, std::string_view value) {
    const std::string path = iniFilePath();
    // Opened for writing just to find out whether the file exists and may be written; nothing is
    // written through this stream.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) {
        appendLogLine(path + " - nicht gefunden oder die Datei ist schreib geschützt.\n");
        return false;
    }
    std::vector<std::string> lines;
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        // Tested before a line is added: 500 lines pass, a 501st abandons the write with the file
        // untouched.
        if (lines.size() == kIniMaxLines) {
            appendLogLine(path + " - File to long.\n");
            return false;
        }
        const bool ended = !file.eof();
        std::string body = line;
        stripLineEnd(body);
        if (!isComment(body)) {
            // Set again at each heading, so a later section that does not match switches
            // replacement off.
            if (isSectionLine(body)) inSection = body.find(section) != std::string::npos;
            else if (inSection && keyMatches(body, key)) line = std::string(key) + "=" + std::string(value);
        }
        // A last line without a line feed stays without one.
        if (ended) line += '\n';
        lines.push_back(std::move(line));
    }
    std::string text;
    for (const auto& l : lines) text += l;
    file.close();
    if (!replaceFile(path, text)) {
        appendLogLine(path + " - nicht gefunden oder die Datei ist schreib geschützt.\n");
        return false;
    }
    return true;
}

std::string defaultIniText() {
    std::string out =
        "# Quelnet.ini: the gateway's local settings. Every setting is shown at its\n"
        "# default; remove the \"#\" in front of a key to set it. Keep this file\n"
        "# readable by the gateway's account only: it holds the database password.\n";
    std::string_view section;
    for (const auto& d : kDefaults) {
        // Compares the text, not the pointers. `section` starts empty, so the first row gets its
        // heading too.
        if (section != d.section) {
            section = d.section;
            out += "\n[" + std::string(section) + "]\n";
        }
        out += "#" + std::string(d.key) + "=" + d.value + "\n";
    }
    return out;
}

// Overwrites each known key and leaves others, such as `Path`, alone. A key present but empty in
// the file replaces its default: "MaxBuffer=" stores "", which getSettingInt reads as 0 rather
// than 10.
bool loadSettings() {
    bool consoleFound = false;
    for (const auto& d : kDefaults) {
        std::string value;
        const bool found = readIniValue(d.section, d.key, value);
        if (!found) value = d.value;
        if (std::string_view(d.key) == "Console") consoleFound = found;
        setSetting(d.section, d.key, value);
    }
    return consoleFound;
}

// Judges by the values in the map, so it tells something only after loadSettings. The text names
// the first secret that is set, never its value.
std::optional<std::string> iniPermissionWarning() {
    const char* held = nullptr;
    for (const char* key : {"DbPassword", "GsmPin", "GsmPuk", "GsmAccessCode"})
        if (!held && !getSetting(key).empty()) held = key;
    if (!held) return std::nullopt;
    struct stat st {};
    if (::stat(iniFilePath().c_str(), &st) != 0) return std::nullopt;
    // Readable by the gateway's own group only (the packaged 0640 root:quelnet) is fine.
    const bool ownGroup = st.st_gid != 0 && st.st_gid == ::getgid();
    // With mode 0640, the gateway's own group leaves 0640 & 0004 = 0 and no warning; another group
    // leaves 0640 & 0044 = 0040 and the warning is given.
    if ((st.st_mode & (ownGroup ? S_IROTH : (S_IRGRP | S_IROTH))) == 0) return std::nullopt;
    return iniFilePath() + " holds " + held + " and is readable by other users; restrict it (chmod 600).";
}

// Returns a copy, since a reference into the map could dangle once the lock is released. An absent
// key and an empty value look the same.
std::string getSetting(std::string_view key) {
    auto& m = maps();
    std::shared_lock lock(m.mutex);
    const auto it = m.settings.find(key);
    return it == m.settings.end() ? std::string() : it->second;
}

int getSettingInt(std::string_view key) { return static_cast<int>(leadingInt(getSetting(key))); }

std::int64_t getSettingInt64(std::string_view key) { return leadingInt(getSetting(key)); }

// The section is ignored: two sections using the same key would share one entry.
void setSetting(std::string_view /*section*/, std::string_view key, std::string_view value) {
    auto& m = maps();
    std::unique_lock lock(m.mutex);
    m.settings.insert_or_assign(std::string(key), std::string(value));
}

void clearSettings() {
    auto& m = maps();
    std::unique_lock lock(m.mutex);
    m.settings.clear();
}

bool debugOn() { return getSettingInt("Debug") > 0; }
bool gsmDebug() { return getSettingInt("GsmDebug") > 0; }
bool ldvDebug() { return getSettingInt("LdvDebug") > 0; }
bool dbDebugSelect() { return getSettingInt("DbDebugSelect") > 0; }
bool dbDebugResult() { return getSettingInt("DbDebugResult") > 0; }
// A level rather than a switch; negative values count as 0.
int lanDebug() { return std::max(0, getSettingInt("LanDebug")); }
int rs232Debug() { return std::max(0, getSettingInt("rs232Debug")); }

std::string getParam(std::string_view name) {
    auto& m = maps();
    std::shared_lock lock(m.mutex);
    const auto it = m.params.find(upper(name));
    return it == m.params.end() ? std::string() : it->second;
}

// Absent gives -1, but a parameter that is present without leading digits gives 0.
int getParamInt(std::string_view name) {
    auto& m = maps();
    std::shared_lock lock(m.mutex);
    const auto it = m.params.find(upper(name));
    return it == m.params.end() ? -1 : static_cast<int>(leadingInt(it->second));
}

// Stores under the upper-case name, which the getters build in the same way. Does not touch the
// loaded flag; the loader reports completion through setParamsLoaded.
void setParam(std::string_view name, std::string_view value) {
    auto& m = maps();
    std::unique_lock lock(m.mutex);
    m.params.insert_or_assign(upper(name), std::string(value));
}

void clearParams() {
    auto& m = maps();
    std::unique_lock lock(m.mutex);
    m.params.clear();
    g_paramsLoaded = false;
}

bool paramsLoaded() { return g_paramsLoaded; }
void setParamsLoaded(bool loaded) { g_paramsLoaded = loaded; }

}  // namespace quelnet
