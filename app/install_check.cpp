/*
 * Checks an installation step by step and prints OK, WARN and FAIL lines. runInstallCheck loads
 * the settings and runs a Check: the INI file first, then the ODBC set-up and the login, and, once
 * a database session stands, the schema, grants, parameters, channels, time switch and standby
 * state. The wording and most decisions sit in plain functions that take facts and return lines,
 * while the probes gather those facts from the system and the server. Later steps rely on what
 * earlier ones stored: the session, and the parameter rows that channels evaluates.
 */
#include "app/install_check.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <poll.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/settings.h"
#include "db/login_settings.h"
#include "db/qor_db.h"
#include "db/server_lock.h"
#include "db/server_settings.h"
#include "platform/program_dir.h"
#include "platform/serial_port.h"
#include "platform/shared_library.h"
#include "transport/gsm/gsm_dialogue.h"
#include "transport/lon/ldv_binding.h"
#include "transport/link_server/link_server_socket.h"

namespace quelnet {

namespace {

// std::isspace needs the value of an unsigned char; a negative char, such as a byte of UTF-8 text,
// would be undefined behaviour. A string of blanks becomes empty.
std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// Names from files, settings and the database are compared through lowerName, the same folding
// that builds the keys of PresentColumns.
bool sameName(std::string_view a, std::string_view b) { return lowerName(a) == lowerName(b); }

// Masks off the file type bits of st_mode: 0100640 becomes "640". Three octal digits and the
// terminator fit the buffer.
std::string modeText(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%03o", mode & 0777u);
    return text;
}

// A file that cannot be opened gives nullopt, which callers can tell from an empty file: that one
// gives an empty string.
std::optional<std::string> readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The level is padded to four characters, so that the items of OK, WARN and FAIL lines start in
// the same column.
std::string formatCheckLine(const CheckLine& line) {
    const char* level = line.level == CheckLevel::Ok ? "OK  " : line.level == CheckLevel::Warn ? "WARN" : "FAIL";
    return std::string(level) + "  " + line.item + ": " + line.text;
}

// A single FAIL line decides. Warnings leave the code at 0, and so does an empty list.
int checkExitCode(const std::vector<CheckLine>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const CheckLine& l) { return l.level == CheckLevel::Fail; }) ? 1
                                                                                                                   : 0;
}

bool isCheckArgument(std::string_view arg) { return arg == "-check" || arg == "--check"; }

// `secretKey` is the name of a setting that holds a secret, not its value; when it is empty the
// mode does not matter. Mode 0640 shows the two masks: with the gateway's own group, 0640 & 04 is
// 0 and the line is OK; with a foreign group, 0640 & 044 is 040 and the line is FAIL.
CheckLine iniFileLine(const std::string& path, bool exists, unsigned mode, const std::string& secretKey,
                      bool groupIsGateways) {
    if (!exists)
        return {CheckLevel::Warn, "INI file",
                path + " not found: every setting takes its default (DSN QUELNET_MYSQL_DB, database \"unknown\"); "
                       "create it beside the program"};
    // Readable by the gateway's own group (the packaged 0640 root:quelnet) is fine.
    if (!secretKey.empty() && (mode & (groupIsGateways ? 04u : 044u)) != 0)
        return {CheckLevel::Fail, "INI file",
                path + " has mode " + modeText(mode) + " and holds " + secretKey +
                    ": other users can read it; run chmod 600 " + path};
    return {CheckLevel::Ok, "INI file", path + ", mode " + modeText(mode)};
}

// Walks the text once and returns the first match. With "[Qor]" followed by "Driver = MariaDB",
// section "qor" and key "driver" give "MariaDB": names are compared in lowered form, and the value
// is trimmed but keeps its case. nullopt means that no matching section has the key, while
// "Driver=" gives an empty value.
std::optional<std::string> odbcIniValue(std::string_view text, std::string_view section, std::string_view key) {
    bool inSection = false;
    std::istringstream lines{std::string(text)};
    for (std::string raw; std::getline(lines, raw);) {
        const std::string line = trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // For "[Qor]" `close` is 4, and the name is the 3 characters from index 1. A header
            // without "]" ends the current section and opens none, so the keys below it are
            // skipped.
            inSection = close != std::string::npos && sameName(trim(line.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        // The first "=" splits the line; later ones belong to the value, so "Option=a=b" gives
        // "a=b".
        const size_t eq = line.find('=');
        if (eq != std::string::npos && sameName(trim(line.substr(0, eq)), key)) return trim(line.substr(eq + 1));
    }
    return std::nullopt;
}

// Takes the values of the environment variables, where null and empty both count as unset.
// `odbcSysIni` names a directory and `odbcIni` a file: "/opt/odbc/" leads to "/opt/odbc/odbc.ini"
// and "/opt/odbc/odbcinst.ini". Without `odbcIni`, a home of "/home/gw" gives
// "/home/gw/.odbc.ini". With neither, userIni stays empty and resolveDsn passes over it.
OdbcFiles odbcFilesOf(const char* odbcIni, const char* odbcSysIni, const char* home) {
    OdbcFiles f;
    std::string sysDir = odbcSysIni && *odbcSysIni ? odbcSysIni : "/etc";
    while (sysDir.size() > 1 && sysDir.back() == '/') sysDir.pop_back();
    f.systemIni = sysDir + "/odbc.ini";
    f.driverIni = sysDir + "/odbcinst.ini";
    if (odbcIni && *odbcIni) f.userIni = odbcIni;
    else if (home && *home) f.userIni = std::string(home) + "/.odbc.ini";
    return f;
}

// A driver with a "/" is itself the path of the library, and no file is read. Otherwise it names a
// section of odbcinst.ini whose "Driver" value is the library. For an undefined name the result
// still carries `driver` but an empty `library`, from which odbcSetUp words its message.
DriverResolution resolveDriver(const std::string& driver, const OdbcFiles& files, const TextReader& readText) {
    DriverResolution r;
    r.driver = driver;
    if (driver.find('/') != std::string::npos) {
        r.found = true;
        r.library = driver;
        return r;
    }
    if (const auto text = readText(files.driverIni)) {
        if (auto lib = odbcIniValue(*text, driver, "Driver")) {
            r.found = true;
            r.library = *lib;
        }
    }
    return r;
}

// Looks for a bare file name in `dirs`; the first hit wins, so the order of the directories
// decides. "libx.so" found in "/usr/lib/odbc" becomes "/usr/lib/odbc/libx.so". An empty name, a
// path, or a name with no hit comes back unchanged, so the caller has to test the result once
// more.
std::string driverLibraryFile(const std::string& library, const std::vector<std::string>& dirs,
                              const std::function<bool(const std::string& path)>& exists) {
    if (library.empty() || library.find('/') != std::string::npos) return library;
    for (const std::string& dir : dirs)
        if (exists(dir + "/" + library)) return dir + "/" + library;
    return library;
}

std::vector<std::string> driverLibraryDirs() {
    std::vector<std::string> dirs;
    // The order matters to driverLibraryFile: the directories meant for ODBC drivers come before
    // the general library directories.
    for (const char* pattern : {"/usr/lib/*/odbc", "/usr/lib/odbc", "/usr/lib64/odbc", "/usr/local/lib/odbc",
                                "/usr/lib/*-linux-gnu*", "/usr/lib64", "/usr/lib", "/usr/local/lib"}) {
        // Zeroed, so that globfree has a valid structure to work on even when glob found nothing
        // or failed.
        glob_t found{};
        if (::glob(pattern, GLOB_ONLYDIR, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; ++i) dirs.emplace_back(found.gl_pathv[i]);
        ::globfree(&found);
    }
    return dirs;
}

// The user's file goes before the system file, and the first one that gives the DSN a Driver
// decides. A file that cannot be read, or whose section lacks Driver, passes the search on to the
// next. When both miss, the result has `found` false and no INI file.
DriverResolution resolveDsn(const std::string& dsn, const OdbcFiles& files, const TextReader& readText) {
    for (const std::string* ini : {&files.userIni, &files.systemIni}) {
        if (ini->empty()) continue;
        const auto text = readText(*ini);
        if (!text) continue;
        const auto driver = odbcIniValue(*text, dsn, "Driver");
        if (!driver) continue;
        DriverResolution r = resolveDriver(*driver, files, readText);
        // From here `found` speaks of the DSN, even if resolveDriver did not find its driver in
        // odbcinst.ini; an empty `library` still tells that case.
        r.found = true;
        r.iniFile = *ini;
        return r;
    }
    return {};
}

// `value` is the server's variable, or negative when it could not be read, which is a warning
// since nothing is proven. 1 passes; other values, such as 0 or 2, fail.
CheckLine lowerCaseLine(int value) {
    if (value == 1) return {CheckLevel::Ok, "lower_case_table_names", "1: table names compare without regard to case"};
    if (value < 0)
        return {CheckLevel::Warn, "lower_case_table_names",
                "not read: make sure the server runs with lower_case_table_names=1"};
    return {CheckLevel::Fail, "lower_case_table_names",
            std::to_string(value) +
                ": the server compares table names by case and the gateway's statements miss their tables; "
                "the server needs lower_case_table_names=1 in its configuration before its data directory is "
                "created (a new server with the database copied over)"};
}

// `version` counts when `read` is true, `error` when it is false. Versions are compared as decimal
// numbers, not part by part: "3.10" reads as 3.1 and ranks below 3.2.
CheckLine versionLine(bool read, const std::string& version, const std::string& error) {
    char required[16];
    std::snprintf(required, sizeof required, "%.3f", kRequiredDbVersion);
    if (!read)
        return {CheckLevel::Fail, "schema version",
                "dbVersion not read (" + error + "): create the tables from schema/ (06_version.sql records the version)"};
    if (std::strtod(version.c_str(), nullptr) < kRequiredDbVersion)
        return {CheckLevel::Fail, "schema version",
                version + " is below " + required + ": update the database to schema version " + required + " or higher"};
    return {CheckLevel::Ok, "schema version", version + " (needs " + required + ")"};
}

namespace {

// A table that gatewaySchemaTables does not list gives the bare directory, so the message built
// around it still reads as a hint.
std::string schemaFileOf(const std::string& table) {
    for (const auto& t : gatewaySchemaTables())
        if (sameName(t.name, table)) return "schema/" + t.file;
    return "schema/";
}

}  // namespace

// Compares the tables and columns the gateway uses with those the database has. `present` maps a
// lowered table name to its lowered column names in the order of the table; Check::schema builds
// it that way, and the position test below depends on it. A missing table gives one line and its
// columns are not examined, which avoids a line for every column of it.
std::vector<CheckLine> schemaLines(const std::vector<UsedTable>& used, const PresentColumns& present) {
    std::vector<CheckLine> lines;
    size_t columns = 0;
    for (const auto& table : used) {
        const std::string name = table.name;
        const auto it = present.find(lowerName(name));
        if (it == present.end()) {
            lines.push_back({CheckLevel::Fail, "table " + name, "missing: create it from " + schemaFileOf(name)});
            continue;
        }
        const auto& have = it->second;
        for (const char* column : table.columns) {
            ++columns;
            if (std::find(have.begin(), have.end(), lowerName(column)) == have.end())
                lines.push_back({CheckLevel::Fail, "column " + name + "." + column,
                                 std::string("missing: add it as ") + schemaFileOf(name) + " defines it"});
        }
        // These columns are read by number from SELECT *, so the right name in the wrong place is
        // an error too. Positions start at 1: position 3 looks at have[2].
        for (const auto& [position, column] : table.positions) {
            // A column that is used both by name and by position counts once in the total.
            const bool named = std::find(table.columns.begin(), table.columns.end(), std::string_view(column)) !=
                               table.columns.end();
            if (!named) ++columns;
            const auto index = static_cast<size_t>(position - 1);
            // The bound is tested first, so a table with too few columns gets a line and is not
            // read past its end.
            if (index < have.size() && have[index] == lowerName(column)) continue;
            const std::string found =
                index < have.size() ? "column " + std::to_string(position) + " is " + have[index]
                                    : "the table has " + std::to_string(have.size()) + " columns";
            lines.push_back({CheckLevel::Fail, "column " + name + "." + column,
                             "the gateway reads it as column " + std::to_string(position) + " of SELECT * but " + found +
                                 ": order the columns as " + schemaFileOf(name) + " defines them"});
        }
    }
    // An empty list means that no comparison above failed, so this one line can speak for all
    // tables and columns.
    if (lines.empty())
        lines.push_back({CheckLevel::Ok, "tables",
                         "all " + std::to_string(used.size()) + " tables and " + std::to_string(columns) +
                             " columns the gateway uses are present"});
    return lines;
}

// Goes through the privileges one at a time. A database-wide grant settles a privilege; otherwise
// each table that needs it is looked up in held.tables, whose keys are lowered names. If SELECT is
// needed on a and b but held on a alone, the line says "missing on b".
std::vector<CheckLine> grantLines(const std::vector<UsedTable>& used, const PresentColumns& present,
                                  const HeldGrants& held, bool historyIndexExists, const std::string& database) {
    std::vector<CheckLine> lines;
    for (const TableGrant grant : kTableGrants) {
        const std::string privilege = grantName(grant);
        if (held.database.count(privilege)) continue;
        // INDEX is there to create the history index; once that index exists, the lack of the
        // privilege has no effect.
        if (grant == kGrantIndex && historyIndexExists) continue;
        std::string missing;
        for (const auto& table : used) {
            // `table.grants` is a set of bits, one per privilege. Tables absent from the database
            // are left out, because schemaLines has already reported them.
            if (!(table.grants & grant) || !present.count(lowerName(table.name))) continue;
            const auto it = held.tables.find(lowerName(table.name));
            if (it != held.tables.end() && it->second.count(privilege)) continue;
            missing += (missing.empty() ? "" : ", ") + std::string(table.name);
        }
        if (missing.empty()) continue;
        // Without the index look-ups are slower but still work, hence a warning; a lack of the
        // other privileges makes statements fail.
        if (grant == kGrantIndex)
            lines.push_back({CheckLevel::Warn, "grant INDEX",
                             "missing on " + missing +
                                 " and the index historie_inx does not exist: the gateway cannot create it and alarm "
                                 "look-ups read the whole table; GRANT INDEX ON `" + database +
                                 "`.historie to the account or create the index"});
        else
            lines.push_back({CheckLevel::Fail, "grant " + privilege,
                             "missing on " + missing + ": the gateway's statements need it; GRANT " + privilege +
                                 " ON `" + database + "`.* (or on these tables) to the account"});
    }
    if (lines.empty())
        lines.push_back({CheckLevel::Ok, "grants", "the account holds every privilege the gateway's statements need"});
    return lines;
}

// Turns the outcome of a bind attempt into a line. `bindErrno` counts when `bindable` is false,
// and `holder` when the error is EADDRINUSE. A port held by the gateway itself is OK, so the check
// can run beside a working gateway. `required` false turns a port in use into a warning, but other
// bind errors still fail.
CheckLine udpPortLine(const std::string& what, int port, bool bindable, int bindErrno,
                      const std::optional<PortHolder>& holder, bool required) {
    const std::string item = "UDP " + std::to_string(port) + " (" + what + ")";
    if (bindable) return {CheckLevel::Ok, item, "free"};
    if (bindErrno != EADDRINUSE)
        return {CheckLevel::Fail, item, std::string("cannot be bound: ") + std::strerror(bindErrno)};
    if (holder && holder->thisGateway)
        return {CheckLevel::Ok, item, "held by this gateway (pid " + std::to_string(holder->pid) + ")"};
    std::string who = "another program";
    // The pid can be known while the program is not, since exeOf returns an empty string for a
    // link it cannot read; the pid then stands alone.
    if (holder) who += " (pid " + std::to_string(holder->pid) + (holder->program.empty() ? "" : ", " + holder->program) + ")";
    if (!required)
        return {CheckLevel::Warn, item, "in use by " + who + ": the gateway runs without it; stop that program"};
    return {CheckLevel::Fail, item,
            "in use by " + who + ": stop it or choose another port in Communication_Param (driver LAN)"};
}

namespace {

// ---- system probes ----

// The socket inode that holds local UDP `port`, from /proc/net/udp and udp6.
std::optional<unsigned long> udpInode(int port) {
    for (const char* file : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            // Split at blanks, the inode is the tenth field: the two queue sizes are joined by a
            // colon, and so are the timer and its time, so each pair reads as one word.
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout;
            unsigned long inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode))
                continue;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            // The port is the hexadecimal number after the last colon of the local address:
            // "00000000:2711" is port 10001. An inode of 0 cannot lead to a descriptor, so the
            // search goes on.
            if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port && inode != 0) return inode;
        }
    }
    return std::nullopt;
}

// `pid` may also be "self". readlink writes no terminating zero, so the string is built from the
// returned length. A link that cannot be read, as for a process of another account, gives an empty
// string.
std::string exeOf(const std::string& pid) {
    char buf[4096];
    const ssize_t n = ::readlink(("/proc/" + pid + "/exe").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The process (of those this account may look into) that holds the socket.
std::optional<PortHolder> udpPortHolder(int port) {
    // Works in two steps: udpInode finds the inode of the socket, then the descriptors under /proc
    // are searched for a link that reads, for inode 12345, "socket:[12345]". nullopt means that
    // the holder is not known, not that the port is free.
    const auto inode = udpInode(port);
    if (!inode) return std::nullopt;
    const std::string wanted = "socket:[" + std::to_string(*inode) + "]";
    const std::string self = exeOf("self");
    DIR* proc = ::opendir("/proc");
    if (!proc) return std::nullopt;
    std::optional<PortHolder> found;
    while (dirent* e = ::readdir(proc)) {
        // Process directories have numeric names; other entries of /proc are passed over.
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        const std::string pid = e->d_name;
        // For a process of another account this usually fails without extra privileges; it is
        // skipped, and the port's holder may then stay unknown.
        DIR* fds = ::opendir(("/proc/" + pid + "/fd").c_str());
        if (!fds) continue;
        while (dirent* f = ::readdir(fds)) {
            char buf[64];
            const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, buf, sizeof buf - 1);
            // The entries "." and ".." are no links, so readlinkat fails for them and they drop
            // out here as well.
            if (n <= 0 || std::string(buf, static_cast<size_t>(n)) != wanted) continue;
            PortHolder h;
            h.pid = std::atoi(pid.c_str());
            h.program = exeOf(pid);
            // Without a slash rfind returns npos, and npos + 1 is 0, so the whole string is kept.
            const auto base = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
            // Counts as the gateway when it runs the same executable as this check or one named
            // "quelnet". The test for an empty program comes first: two unreadable paths would
            // otherwise compare equal.
            h.thisGateway = !h.program.empty() && (h.program == self || base(h.program) == "quelnet");
            found = h;
            break;
        }
        ::closedir(fds);
        if (found) break;
    }
    ::closedir(proc);
    return found;
}

// Tries the port by binding it on all local IPv4 addresses and closes the socket again at once.
// The result therefore holds for this moment; another program can take the port afterwards.
CheckLine probeUdpPort(const std::string& what, int port, bool required = true) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return udpPortLine(what, port, false, errno, std::nullopt, required);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Kept before close, which may change errno.
    const int err = errno;
    ::close(fd);
    if (ok) return udpPortLine(what, port, true, 0, std::nullopt, required);
    // The walk through /proc is made just for EADDRINUSE, the one error for which udpPortLine
    // looks at a holder.
    return udpPortLine(what, port, false, err, err == EADDRINUSE ? udpPortHolder(port) : std::nullopt, required);
}

// Tests presence before access, so that a missing adapter and a missing permission each get their
// own advice. EBUSY is a warning, because a running gateway holding the line is an ordinary state.
CheckLine probeSerialDevice(const std::string& item, const std::string& path, const std::string& driver) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {CheckLevel::Fail, item,
                path + " does not exist: connect the adapter or set ComDevice (or ComPort) of the " + driver +
                    " rows in Communication_Param"};
    // O_NOCTTY keeps the line from becoming the controlling terminal of this process, and
    // O_NONBLOCK keeps open from waiting for a carrier signal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == EACCES)
            return {CheckLevel::Fail, item,
                    path + ": no read/write access for this account; add it to the device's group (dialout)"};
        if (err == EBUSY)
            return {CheckLevel::Warn, item, path + " is held by another program (a running gateway?)"};
        return {CheckLevel::Fail, item, path + " cannot be opened: " + std::strerror(err)};
    }
    ::close(fd);
    return {CheckLevel::Ok, item, path + " present and opens for reading and writing"};
}

// Connects to the link server's endpoint, waiting at most `seconds`.
bool endpointReachable(const LinkServerEndpoint& e, int seconds, std::string& why) {
    int fd = -1;
    // One zeroed storage serves all three address families; `len` tells connect how much of it is
    // in use.
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (e.unix) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        auto* un = reinterpret_cast<sockaddr_un*>(&addr);
        un->sun_family = AF_UNIX;
        // Copying at most one byte less than the field into zeroed storage leaves the path
        // terminated.
        std::strncpy(un->sun_path, e.path.c_str(), sizeof un->sun_path - 1);
        len = sizeof(sockaddr_un);
    } else {
        // A colon in the host marks an IPv6 address; an IPv4 address has none.
        const bool v6 = e.host.find(':') != std::string::npos;
        fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (v6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(static_cast<std::uint16_t>(e.port));
            ::inet_pton(AF_INET6, e.host.c_str(), &in6->sin6_addr);
            len = sizeof(sockaddr_in6);
        } else {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&addr);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(static_cast<std::uint16_t>(e.port));
            ::inet_pton(AF_INET, e.host.c_str(), &in4->sin_addr);
            len = sizeof(sockaddr_in);
        }
    }
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    int err = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        err = errno;
        // A non-blocking connect reports EINPROGRESS while the connection is being made. The
        // socket turns writable on success and on failure alike, so SO_ERROR has to be read for
        // the outcome; it puts 0 into `err` on success. If poll does not report the socket ready,
        // the attempt counts as timed out.
        if (err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, seconds * 1000) == 1) {
                socklen_t l = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
            } else {
                err = ETIMEDOUT;
            }
        }
    }
    ::close(fd);
    // `why` is written on failure alone; after a success it keeps what the caller had in it.
    if (err != 0) why = std::strerror(err);
    return err == 0;
}

// ---- the database session of the check ----

class CheckSession {
public:
    // Releases in the reverse order of connect: the session, the connection handle, then the
    // environment. After a failed login the connection handle exists without a session, so
    // connected_ decides whether SQLDisconnect is called.
    ~CheckSession() {
        if (dbc_ != SQL_NULL_HDBC) {
            if (connected_) SQLDisconnect(dbc_);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        }
        if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }

    // Logs in with the connection string; false with `error` (state and message).
    bool connect(std::string cs, std::string& error) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        if (env_ == SQL_NULL_HENV) {
            error = "no ODBC environment";
            return false;
        }
        // The ODBC version has to be set before a connection handle is allocated from the
        // environment; the driver manager refuses the allocation otherwise.
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        // A login timeout takes effect only if it is set before the connection is made.
        SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kLoginTimeout)), 0);
        const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                                              static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT);
        // `cs` is this method's own copy and holds the password. It is overwritten as soon as the
        // driver has returned, before the result is looked at, so a failed login takes the same
        // path.
        std::fill(cs.begin(), cs.end(), '\0');
        if (!SQL_SUCCEEDED(rc)) {
            error = diag(SQL_HANDLE_DBC, dbc_);
            return false;
        }
        connected_ = true;
        return true;
    }

    // Selects the database on the open session. As this is a step apart from connect, a refused
    // account and a wrong database name lead to different lines.
    bool selectDatabase(const std::string& name, std::string& error) {
        std::string catalog = name;
        const SQLRETURN rc = SQLSetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, catalog.data(), SQL_NTS);
        if (!SQL_SUCCEEDED(rc)) error = diag(SQL_HANDLE_DBC, dbc_);
        return SQL_SUCCEEDED(rc);
    }

    // When `ok` is false, `error` holds the reason and there are no rows. Each row has one text
    // per entry of `columns`. NULL arrives as an empty text, and callers build on that: standby
    // takes it for a free lock, param for a missing value.
    struct Result {
        bool ok = false;
        std::string error;
        std::vector<std::string> columns;
        std::vector<std::vector<std::string>> rows;
    };

    // Runs `sql` with its "?" bound to `params` (text) and reads every row.
    Result query(const std::string& sql, const std::vector<std::string>& params = {}) {
        Result r;
        SQLHSTMT st = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st))) {
            r.error = diag(SQL_HANDLE_DBC, dbc_);
            return r;
        }
        // ODBC stores the addresses of bound values and lengths and reads them when the statement
        // runs. Both vectors must therefore live until then and must not be resized once binding
        // has begun.
        std::vector<std::string> values = params;
        std::vector<SQLLEN> lengths(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            lengths[i] = static_cast<SQLLEN>(values[i].size());
            // Parameters count from 1. An empty text still declares a column size of 1, since
            // drivers may refuse a VARCHAR parameter of size 0.
            SQLBindParameter(st, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                             std::max<SQLULEN>(1, values[i].size()), 0, values[i].data(),
                             static_cast<SQLLEN>(values[i].size()), &lengths[i]);
        }
        std::string text = sql;
        SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
        // SQL_NO_DATA is no failure: a statement that affected no row can return it.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            // The diagnostic belongs to the statement handle and is gone once that is freed, so it
            // is read first.
            r.error = diag(SQL_HANDLE_STMT, st);
            SQLFreeHandle(SQL_HANDLE_STMT, st);
            return r;
        }
        // A statement without a result set, such as the SET in login, has a count of 0; the fetch
        // loop is then skipped, and the result is ok with no columns and no rows.
        SQLSMALLINT count = 0;
        SQLNumResultCols(st, &count);
        for (SQLSMALLINT c = 1; c <= count; ++c) {
            char name[256] = {};
            SQLSMALLINT nameLength = 0;
            SQLDescribeCol(st, static_cast<SQLUSMALLINT>(c), reinterpret_cast<SQLCHAR*>(name), sizeof name, &nameLength,
                           nullptr, nullptr, nullptr, nullptr);
            r.columns.emplace_back(name);
        }
        while (count > 0 && SQL_SUCCEEDED(SQLFetch(st))) {
            std::vector<std::string> row;
            for (SQLSMALLINT c = 1; c <= count; ++c) {
                // Holds 1023 characters and the terminator. For a longer text SQLGetData reports
                // success with information, which SQL_SUCCEEDED accepts, so the row gets the cut
                // text.
                char value[1024] = {};
                SQLLEN length = 0;
                rc = SQLGetData(st, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, value, sizeof value, &length);
                row.emplace_back(SQL_SUCCEEDED(rc) && length != SQL_NULL_DATA ? value : "");
            }
            r.rows.push_back(std::move(row));
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        r.ok = true;
        return r;
    }

private:
    // Reads the first diagnostic record of the handle. It has to run before another call on the
    // same handle, because ODBC clears the records then. The state has five characters and a
    // terminator, and a message too long for its buffer arrives cut.
    static std::string diag(SQLSMALLINT type, SQLHANDLE handle) {
        SQLCHAR state[6] = {};
        SQLCHAR message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length)))
            return "no diagnostic from the driver";
        return std::string("SQLSTATE ") + reinterpret_cast<char*>(state) + ", " + reinterpret_cast<char*>(message);
    }

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
};

// Every occurrence of `secret` in `text` as "****".
std::string masked(std::string text, const std::string& secret) {
    // A very short secret would blot out ordinary words; no line holds it anyway.
    if (secret.size() < 3) return text;
    // The search goes on behind the four stars just written, so a secret made of stars cannot
    // match its own replacement and keep the loop running. With the secret "abcde", "x abcde y"
    // becomes "x **** y".
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4))
        text.replace(at, secret.size(), "****");
    return text;
}

// Carries the state of one run: the session, the lines so far and the parameter rows. The order in
// run matters, since login opens the session that later steps query and parameters fills the maps
// that channels reads. `out_` is borrowed: it must stay open as long as this object is used, and
// is not closed here.
class Check {
public:
    explicit Check(std::FILE* out) : out_(out) {}

    // Prints and flushes at once, so that finished lines are visible while a slow probe, such as a
    // login, is still waiting. The database password is masked in the printed text; the stored
    // line serves checkExitCode, which reads its level.
    void add(CheckLine line) {
        std::fprintf(out_, "%s\n", masked(formatCheckLine(line), getSetting("DbPassword")).c_str());
        std::fflush(out_);
        lines_.push_back(std::move(line));
    }
    const std::vector<CheckLine>& lines() const { return lines_; }

    void run();

private:
    bool odbcSetUp();
    bool login();
    void schema();
    void grants(const PresentColumns& present);
    void parameters();
    void channels();
    void serialChannel(const std::string& driver, const std::string& item);
    void timeSwitch();
    void standby();
    // The rows of driver `driver` in Communication_Param (name → value).
    std::map<std::string, std::string> paramSet(const std::string& driver) const {
        // A driver without rows gives an empty map, so callers fall back to their defaults without
        // a special case.
        const auto it = sets_.find(driver);
        return it == sets_.end() ? std::map<std::string, std::string>{} : it->second;
    }
    // Returns -1 alike for a column that does not exist, a NULL or empty value, and a row that was
    // not read. Callers compare with 0 or 1, so an unknown switch counts as not enabled and an
    // unknown Communication is not taken for 0.
    int param(const std::string& name) const {
        const auto it = params_.find(lowerName(name));
        if (it == params_.end() || it->second.empty()) return -1;
        return static_cast<int>(leadingInt(it->second));
    }

    std::FILE* out_;
    std::vector<CheckLine> lines_;
    CheckSession session_;
    std::string computer_;
    // Keys are lowered column names. Stays empty unless exactly one row was found, which channels
    // uses as its sign to stop.
    std::map<std::string, std::string> params_;                       // this computer's quelnet_param row
    // The keys keep the spelling of the database, so a driver or parameter name is found only in
    // the same case.
    std::map<std::string, std::map<std::string, std::string>> sets_;  // Communication_Param by driver
};

void Check::run() {
    const std::string path = iniFilePath();
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    std::string secret;
    // Keeps the name of the first secret that is set, not its value; one name is enough for the
    // message.
    for (const char* key : {"DbPassword", "GsmPin", "GsmPuk", "GsmAccessCode"})
        if (secret.empty() && !getSetting(key).empty()) secret = key;
    // The group counts as the gateway's when the file's group is not root's and is the one this
    // process runs under. In other cases a group-readable file that holds a secret fails.
    add(iniFileLine(path, exists, exists ? static_cast<unsigned>(st.st_mode) : 0u, secret,
                    exists && st.st_gid != 0 && st.st_gid == ::getgid()));

    // Without a session the remaining steps could ask nothing. The failed step has already added
    // the FAIL line that explains why the run ends here.
    if (!odbcSetUp() || !login()) return;
    schema();
    parameters();
    channels();
    timeSwitch();
    standby();
}

// A gateway of a standby pair: the columns the pair needs in the served
// computer's `communication` row, and who serves it now (from the server's
// lock and the row's mark). Only asked of a database when `StandbyFor` is set.
void Check::standby() {
    const std::string served = getSetting("StandbyFor");
    if (served.empty()) return;
    // The statement names the columns, so it fails where one of them is missing: the query itself
    // is the test for them.
    const auto row = session_.query("SELECT LockConnection, ServedBy, START FROM communication WHERE Computer = ?", {served});
    if (!row.ok) {
        add({CheckLevel::Fail, "standby",
             "communication lacks LockConnection or ServedBy (" + row.error + "): add them as in schema/02_registry.sql"});
        return;
    }
    // IS_USED_LOCK returns the connection id of the holder, or NULL for a free lock, which query
    // turns into an empty text. A failed query also leaves `holder` empty, so lock.ok is tested
    // first below.
    const auto lock = session_.query("SELECT IS_USED_LOCK(?)", {ServerLock::lockName(served)});
    const std::string holder = lock.ok && !lock.rows.empty() ? lock.rows[0][0] : std::string();
    std::string own = getSetting("ComputerName");
    if (own.empty()) own = hostName();
    std::string text = "for computer \"" + served + "\" (this gateway \"" + own + "\"): ";
    if (!lock.ok) {
        add({CheckLevel::Warn, "standby", text + "lock not read (" + lock.error + ")"});
    } else if (holder.empty()) {
        add({CheckLevel::Warn, "standby", text + "lock free: no gateway serves it now"});
    } else {
        // The row's mark is believed if its LockConnection is the connection that holds the lock.
        // Holder 57 with a row marked 57 shows the row's ServedBy and START; holder 57 with a row
        // marked 41 shows "?", as the mark belongs to another connection. Three empty texts stand
        // in for a missing row, so the indexes below stay valid.
        const auto& r = row.rows.empty() ? std::vector<std::string>{"", "", ""} : row.rows[0];
        const bool markedHolder = r[0] == holder;
        text += "serving: \"" + (markedHolder ? r[1] : std::string("?")) + "\" on lock connection " + holder;
        if (markedHolder && !r[2].empty()) text += " since " + r[2];
        add({CheckLevel::Ok, "standby", text});
    }
}

// There are two ways to the driver. With UseTLS=1 the Driver setting names it directly and no DSN
// is looked up; otherwise the DSN leads to it. Both end in libraryLine, so the test of the library
// file is the same.
bool Check::odbcSetUp() {
    const OdbcFiles files = odbcFilesOf(std::getenv("ODBCINI"), std::getenv("ODBCSYSINI"), std::getenv("HOME"));
    auto libraryLine = [this](const DriverResolution& r, const std::string& item, const std::string& prefix) {
        // An empty library means that odbcinst.ini gave none for the driver name. `found` cannot
        // tell this here, because resolveDsn sets it for the DSN.
        if (r.library.empty()) {
            add({CheckLevel::Fail, item,
                 prefix + "driver \"" + r.driver + "\" is not defined in odbcinst.ini: install odbc-mariadb or name "
                          "the driver library's path"});
            return false;
        }
        const auto isFile = [](const std::string& path) {
            struct stat st {};
            return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        };
        const std::string library = driverLibraryFile(r.library, driverLibraryDirs(), isFile);
        // Tested again, since driverLibraryFile hands back the bare name when no directory has it.
        // stat follows symbolic links, so a link to a library file passes.
        if (!isFile(library)) {
            add({CheckLevel::Fail, item,
                 prefix + "driver library " + r.library + " does not exist: install odbc-mariadb or fix the path"});
            return false;
        }
        add({CheckLevel::Ok, item, prefix + "driver " + r.driver + " -> " + library});
        return true;
    };
    if (getSettingInt("UseTLS") == 1) {
        const std::string driver = getSetting("Driver");
        if (driver.empty()) {
            add({CheckLevel::Fail, "ODBC driver", "UseTLS=1 without Driver: set Driver in [Database]"});
            return false;
        }
        return libraryLine(resolveDriver(driver, files, readTextFile), "ODBC driver", "");
    }
    const std::string dsn = getSetting("DsnName");
    const DriverResolution r = resolveDsn(dsn, files, readTextFile);
    if (!r.found) {
        add({CheckLevel::Fail, "ODBC DSN",
             "\"" + dsn + "\" is not defined in " + (files.userIni.empty() ? "" : files.userIni + " or ") +
                 files.systemIni + ": add it there or set DsnName in [Database]"});
        return false;
    }
    return libraryLine(r, "ODBC DSN", "\"" + dsn + "\" in " + r.iniFile + ", ");
}

bool Check::login() {
    const LoginSettingsView s = readLoginSettingsOfIni();
    std::string error;
    // The connection string comes from CQorDb, not from a second version kept here. The driver's
    // error text may quote parts of it, so it is masked with the password of this very login, in
    // addition to the masking in add.
    if (!session_.connect(CQorDb::connectionString(s, kLoginTimeout), error)) {
        add({CheckLevel::Fail, "login",
             "as \"" + s.user + "\" failed (" + masked(error, s.password) +
                 "): check DbUser and DbPassword in [Database], the account on the server and that the server runs"});
        return false;
    }
    add({CheckLevel::Ok, "login", "as \"" + s.user + "\""});
    // The check reads only: a statement that would write fails in this session.
    session_.query("SET SESSION TRANSACTION READ ONLY");

    const std::string database = getSetting("lastDatabase");
    if (!session_.selectDatabase(database, error)) {
        add({CheckLevel::Fail, "database",
             "\"" + database + "\" cannot be selected (" + masked(error, s.password) +
                 "): set lastDatabase in [Database], create the database or grant the account access"});
        return false;
    }
    add({CheckLevel::Ok, "database", "\"" + database + "\" selected"});
    return true;
}

void Check::schema() {
    const auto lc = session_.query("SELECT @@lower_case_table_names");
    // A failed query or an empty result becomes -1, which lowerCaseLine reports as not read.
    add(lowerCaseLine(lc.ok && !lc.rows.empty() ? static_cast<int>(leadingInt(lc.rows[0][0])) : -1));

    const auto version = session_.query("SELECT Version FROM dbVersion");
    // If the query worked but returned nothing, there is no driver error to show, so "no row"
    // takes its place.
    add(versionLine(version.ok && !version.rows.empty(), version.ok && !version.rows.empty() ? version.rows[0][0] : "",
                    version.ok ? "no row" : version.error));

    // The order by position is needed: the names are appended as they come, which puts the column
    // of position 1 at index 0, where schemaLines expects it.
    const auto columns = session_.query(
        "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
        "ORDER BY TABLE_NAME, ORDINAL_POSITION");
    // Without the column list the grants are not examined either, since grantLines needs to know
    // which tables exist.
    if (!columns.ok) {
        add({CheckLevel::Fail, "tables", "not read (" + columns.error + ")"});
        return;
    }
    PresentColumns present;
    for (const auto& row : columns.rows) present[lowerName(row[0])].push_back(lowerName(row[1]));
    for (auto& line : schemaLines(gatewayUsedTables(), present)) add(std::move(line));
    grants(present);
}

void Check::grants(const PresentColumns& present) {
    // The information_schema privilege tables list an account's own grants;
    // an account that may read the grant tables sees other accounts' too.
    const auto user = session_.query("SELECT CURRENT_USER(), CURRENT_ROLE(), DATABASE()");
    if (!user.ok || user.rows.empty()) {
        add({CheckLevel::Warn, "grants", "not read (" + (user.ok ? std::string("no row") : user.error) + ")"});
        return;
    }
    const std::string account = user.rows[0][0];
    const std::string role = user.rows[0][1];
    const std::string database = user.rows[0][2];
    const size_t at = account.rfind('@');
    if (at == std::string::npos) {
        add({CheckLevel::Warn, "grants", "not checked: account \"" + account + "\" not understood"});
        return;
    }
    // The privileges of a role are listed under the role's name. Looking up the account alone
    // would report them as missing, so the check says that it did not look.
    if (!role.empty() && role != "NULL") {
        add({CheckLevel::Warn, "grants", "not checked: the account works through role " + role});
        return;
    }
    // Builds the form the GRANTEE column uses: "gw@localhost" becomes "'gw'@'localhost'". The
    // split is at the last "@", because a user name may contain one itself.
    const std::string grantee = "'" + account.substr(0, at) + "'@'" + account.substr(at + 1) + "'";
    // Joins three levels into one result: global and database grants carry an empty table name,
    // table grants their own. The database part of a grant may be a pattern such as "quel%", so
    // the current database is matched against TABLE_SCHEMA and not the other way round. The
    // account is bound three times, once for each "?".
    const auto rows = session_.query(
        "SELECT PRIVILEGE_TYPE, '' FROM information_schema.USER_PRIVILEGES WHERE GRANTEE = ? "
        "UNION ALL SELECT PRIVILEGE_TYPE, '' FROM information_schema.SCHEMA_PRIVILEGES "
        "WHERE GRANTEE = ? AND DATABASE() LIKE TABLE_SCHEMA "
        "UNION ALL SELECT PRIVILEGE_TYPE, TABLE_NAME FROM information_schema.TABLE_PRIVILEGES "
        "WHERE GRANTEE = ? AND TABLE_SCHEMA = DATABASE()",
        {grantee, grantee, grantee});
    if (!rows.ok) {
        add({CheckLevel::Warn, "grants", "not read (" + rows.error + ")"});
        return;
    }
    HeldGrants held;
    for (const auto& row : rows.rows) {
        // An empty table name marks a grant that covers the whole database, whether it was given
        // globally or for the database.
        if (row[1].empty()) held.database.insert(row[0]);
        else held.tables[lowerName(row[1])].insert(row[0]);
    }
    const auto index = session_.query(
        "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = 'historie' AND INDEX_NAME = 'historie_inx'");
    // If the statistics cannot be read, the index counts as missing; at worst that adds the INDEX
    // warning.
    const bool indexExists = index.ok && !index.rows.empty() && leadingInt(index.rows[0][0]) > 0;
    for (auto& line : grantLines(gatewayUsedTables(), present, held, indexExists, database)) add(std::move(line));
}

void Check::parameters() {
    // A gateway of a standby pair reads the parameters of the computer it serves.
    computer_ = getSetting("StandbyFor");
    if (computer_.empty()) computer_ = getSetting("ComputerName");
    // The host name is the last resort, after StandbyFor and ComputerName. computer_ then also
    // selects the Communication_Param rows below.
    if (computer_.empty()) computer_ = hostName();
    const auto row = session_.query("SELECT * FROM quelnet_param WHERE Computer = ?", {computer_});
    if (!row.ok) {
        add({CheckLevel::Fail, "quelnet_param", "not read (" + row.error + ")"});
    } else if (row.rows.empty()) {
        add({CheckLevel::Warn, "quelnet_param",
             "no row for computer \"" + computer_ +
                 "\": the first start adds one with the column defaults; set Communication, LanOn, LonOn, TC65On there"});
    } else if (row.rows.size() > 1) {
        add({CheckLevel::Fail, "quelnet_param", std::to_string(row.rows.size()) + " rows for computer \"" + computer_ +
                                                     "\": keep one"});
    } else {
        // Filled in this branch alone. With no row, several rows or a failed query the map stays
        // empty, and channels then probes nothing.
        for (size_t i = 0; i < row.columns.size(); ++i) params_[lowerName(row.columns[i])] = row.rows[0][i];
        // A value shown as -1 is missing or empty in the row.
        auto shown = [this](const char* name) { return std::string(name) + "=" + std::to_string(param(name)); };
        add({CheckLevel::Ok, "quelnet_param",
             "row for computer \"" + computer_ + "\": " + shown("Communication") + ", " + shown("LanOn") + ", " +
                 shown("LonOn") + ", " + shown("TC65On")});
    }

    const auto sets = session_.query("SELECT Driver, Param_Name, Value FROM Communication_Param WHERE Computer = ?",
                                     {computer_});
    if (!sets.ok) {
        add({CheckLevel::Fail, "Communication_Param", "not read (" + sets.error + ")"});
        return;
    }
    // If a driver has the same parameter name twice, the row read later replaces the earlier one.
    for (const auto& r : sets.rows) sets_[r[0]][r[1]] = r[2];
    std::string have, missing;
    for (const char* driver : {"GATEWAY", "RS232", "VLS", "LDV", "LAN", "TC65"}) {
        // One row is enough for a set to count as present; whether its parameters are complete is
        // not examined here.
        std::string& list = sets_.count(driver) ? have : missing;
        list += (list.empty() ? "" : ", ") + std::string(driver);
    }
    if (missing.empty()) add({CheckLevel::Ok, "Communication_Param", "sets " + have + " present"});
    else
        add({CheckLevel::Warn, "Communication_Param",
             "no rows for " + missing + (have.empty() ? "" : " (present: " + have + ")") +
                 ": the first start inserts the default rows"});
}

// Works out the device from the driver's parameter set and probes it. ComPort falls back to 1 when
// it is missing or empty, and a missing ComDevice is passed as an empty string.
void Check::serialChannel(const std::string& driver, const std::string& item) {
    const auto set = paramSet(driver);
    const auto device = set.find("ComDevice");
    const auto port = set.find("ComPort");
    const int comPort = port == set.end() || port->second.empty() ? 1 : static_cast<int>(leadingInt(port->second));
    const std::string path = serialDevicePath(device == set.end() ? std::string() : device->second, comPort);
    add(probeSerialDevice(item, path, driver));
}

void Check::channels() {
    const int communication = param("Communication");
    const int lanOn = param("LanOn"), lonOn = param("LonOn"), tc65On = param("TC65On");
    // Has to come before the tests below: without a row the switches read as -1, and the run would
    // end in the warning that no channel is enabled, although parameters has already reported the
    // real cause.
    if (params_.empty()) return;  // no row: nothing enabled yet
    if (communication == 0) {
        // The plain RS232 adapter is then the only channel.
        serialChannel("RS232", "RS232 serial line");
        return;
    }
    bool any = false;
    if (lonOn == 1) {
        // Set even if Communication names no LON channel; that case gets its own warning in the
        // switch, and the general one at the end is left out.
        any = true;
        switch (communication) {
            case 1: serialChannel("GATEWAY", "serial LON gateway"); break;
            case 2: {
                const std::string text = getSetting("VlsEndpoint");
                std::string why;
                const auto endpoint = parseLinkServerEndpoint(text, why);
                if (!endpoint) {
                    // `why` comes from the parser, except for an empty setting, for which the text
                    // says plainly that it is not set.
                    add({CheckLevel::Fail, "link server", (text.empty() ? "VlsEndpoint is not set" : why) +
                                                              ": set VlsEndpoint in [Quelnet]"});
                } else if (endpointReachable(*endpoint, 2, why)) {
                    add({CheckLevel::Ok, "link server", text + " reachable"});
                } else if (!getSetting("VlsServerCommand").empty()) {
                    // A server that does not answer is no fault if the gateway can start it
                    // itself, so VlsServerCommand lowers the failure to a warning.
                    add({CheckLevel::Warn, "link server",
                         text + " not reachable (" + why + "): the gateway starts VlsServerCommand at its start"});
                } else {
                    add({CheckLevel::Fail, "link server",
                         text + " not reachable (" + why + "): start the link server or set VlsServerCommand"});
                }
                break;
            }
            case 3: {
                std::string name = getSetting("LdvLibrary");
                if (name.empty()) name = "libQorLDV.so";
                const std::string path = libraryPathFor(name, getSetting("Path"));
                SharedLibrary library;
                // The library is really loaded, not just looked for: a file can exist and still
                // fail to load, for example because a library it depends on is missing.
                if (!library.open(path)) {
                    add({CheckLevel::Fail, "LON library",
                         path + " cannot be loaded (" + library.error() + "): install it or set LdvLibrary in [Quelnet]"});
                    break;
                }
                std::string missing;
                // Count ends the enumeration and is no export itself, so the loop asks for the
                // values 0 to Count - 1. Missing names are collected, and one line lists them
                // together.
                const auto count = static_cast<std::size_t>(LdvBinding::Export::Count);
                for (std::size_t i = 0; i < count; ++i) {
                    const char* name = LdvBinding::exportName(static_cast<LdvBinding::Export>(i));
                    if (!library.symbol(name)) missing += (missing.empty() ? "" : ", ") + std::string(name);
                }
                if (missing.empty())
                    add({CheckLevel::Ok, "LON library", path + " loaded, all " + std::to_string(count) + " exports present"});
                else
                    add({CheckLevel::Fail, "LON library", path + " lacks " + missing + ": use a library built for ldv_wrapper.h"});
                break;
            }
            default:
                add({CheckLevel::Warn, "LON", "LonOn=1 with Communication=" + std::to_string(communication) +
                                                  ": no LON channel is opened (1 serial gateway, 2 link server, 3 library)"});
        }
    }
    if (lanOn == 1) {
        any = true;
        const auto set = paramSet("LAN");
        // A parameter that is missing or empty takes the given default, so the ports are probed
        // even before the rows exist.
        auto port = [&set](const char* name, int fallback) {
            const auto it = set.find(name);
            return it == set.end() || it->second.empty() ? fallback : static_cast<int>(leadingInt(it->second));
        };
        add(probeUdpPort("LAN Qor", port("LanPort", 10001)));
        add(probeUdpPort("LAN EQor", port("LanPortEqor", 10010)));
        add(probeUdpPort("LAN Wum", port("LanPortWum", 10015)));
        // The adapters' port: without it the LAN channel runs, without adapter jobs.
        add(probeUdpPort("XPort", 30718, false));
    }
    if (tc65On == 1) {
        any = true;
        serialChannel("TC65", "GSM modem port");
        // Reported apart from the port: the modem can be reachable while the access code still
        // prevents sending.
        if (validGsmAccessCode(getSetting("GsmAccessCode")))
            add({CheckLevel::Ok, "GSM modem settings", "GsmAccessCode set (six digits)"});
        else
            add({CheckLevel::Fail, "GSM modem settings",
                 "GsmAccessCode is not six digits: no SMS is sent; set it in [Quelnet]"});
    }
    if (!any)
        add({CheckLevel::Warn, "channels", "none enabled (LanOn, LonOn, TC65On in quelnet_param): the gateway opens no channel"});
}

void Check::timeSwitch() {
    if (getSettingInt("Timerswitch") != 1) {
        add({CheckLevel::Ok, "time switch", "off (Timerswitch in [Quelnet])"});
        return;
    }
    std::string tables;
    for (const auto& table : gatewaySchemaTables()) {
        // Picks the tables by the schema file that defines them, so a table added to that file's
        // entries is covered without a change here.
        if (table.file != "05_plans.sql") continue;
        // The count itself is not used; what matters is whether the account can read the table. A
        // table name cannot be bound to a "?", so it is put into the statement in backticks.
        const auto r = session_.query("SELECT COUNT(*) FROM `" + table.name + "`");
        // The first unreadable table ends the step, so the OK line below is reached only when each
        // of them could be read.
        if (!r.ok) {
            add({CheckLevel::Fail, "time switch", "table " + table.name + " not readable (" + r.error + ")"});
            return;
        }
        tables += (tables.empty() ? "" : ", ") + table.name;
    }
    add({CheckLevel::Ok, "time switch", "tables readable: " + tables});
}

}  // namespace

// Sets Path before loading the settings, in the same order as initProcess. The returned code
// becomes the exit code of the program through runMain: 1 if a line is FAIL, otherwise 0, so
// "check passed" can follow warnings.
int runInstallCheck(const char* argv0, std::FILE* out) {
    setSetting("", "Path", programDirectory(argv0));
    loadSettings();
    Check check(out);
    check.run();
    const int code = checkExitCode(check.lines());
    std::fprintf(out, "%s\n", code == 0 ? "check passed" : "check failed");
    return code;
}

}  // namespace quelnet
