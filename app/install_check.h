#pragma once
// `quelnet -check`: reads the INI file and the ODBC set-up the way a start
// does, logs in, and prints one line per item with OK, WARN or FAIL and what
// to do. It only reads: the session is read-only and nothing is written to
// the database, the log or the INI file. Exit code 0 when nothing failed.
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/schema_tables.h"

namespace quelnet {

enum class CheckLevel { Ok, Warn, Fail };

struct CheckLine {
    CheckLevel level = CheckLevel::Ok;
    std::string item;  // what was checked ("INI file", "login", "UDP 10001", ...)
    std::string text;  // what was found and, for WARN and FAIL, what to do
};

// "OK    item: text" with the level padded to one width.
std::string formatCheckLine(const CheckLine& line);
// 0 when no line is FAIL, else 1.
int checkExitCode(const std::vector<CheckLine>& lines);
// "-check" or "--check".
bool isCheckArgument(std::string_view arg);

// ---- pure parts ----

// The INI file: missing, or present with its permission bits. `secretKey` is
// the first secret the file holds (empty when none); a secret readable by
// others fails, and by the group too unless `groupIsGateways` (the file's
// group is the gateway account's own group, as the package installs it).
CheckLine iniFileLine(const std::string& path, bool exists, unsigned mode, const std::string& secretKey,
                      bool groupIsGateways = false);

// The value of `key` in section `section` of an odbc.ini/odbcinst.ini text
// (section and key compared without regard to case, blanks around "=" allowed).
std::optional<std::string> odbcIniValue(std::string_view text, std::string_view section, std::string_view key);

// Where unixODBC of this process looks: the user's odbc.ini (ODBCINI, else
// ~/.odbc.ini), the system odbc.ini and odbcinst.ini (in ODBCSYSINI, else /etc).
struct OdbcFiles {
    std::string userIni, systemIni, driverIni;
};
OdbcFiles odbcFilesOf(const char* odbcIni, const char* odbcSysIni, const char* home);

// How a DSN (or the driver of a DSN-less login) resolves to a driver library.
struct DriverResolution {
    bool found = false;     // the DSN (or driver name) is defined
    std::string iniFile;    // the odbc.ini that defines the DSN
    std::string driver;     // its `Driver` value
    std::string library;    // the driver library's path; empty when not resolved
};
// `readText` returns the text of a file, nothing when it cannot be read.
using TextReader = std::function<std::optional<std::string>(const std::string& path)>;
DriverResolution resolveDsn(const std::string& dsn, const OdbcFiles& files, const TextReader& readText);
DriverResolution resolveDriver(const std::string& driver, const OdbcFiles& files, const TextReader& readText);
// The file of a driver library as unixODBC loads it: a name with a '/' as it
// stands; a bare name (Debian registers "libmaodbc.so") from the first of
// `dirs` that holds it (the driver manager's driver directory, the loader's
// directories); the bare name when none does.
std::string driverLibraryFile(const std::string& library, const std::vector<std::string>& dirs,
                              const std::function<bool(const std::string& path)>& exists);
// The directories driverLibraryFile searches on this machine.
std::vector<std::string> driverLibraryDirs();

CheckLine lowerCaseLine(int lowerCaseTableNames);
// `read` false: the version table could not be read (`error` says why).
CheckLine versionLine(bool read, const std::string& version, const std::string& error);

// Tables of the database by lower-case name, each with its lower-case column
// names in column order.
using PresentColumns = std::map<std::string, std::vector<std::string>>;
// One FAIL line per missing table, missing column or column that a
// `SELECT *` would read at another position; or one OK line for all.
std::vector<CheckLine> schemaLines(const std::vector<UsedTable>& used, const PresentColumns& present);

// The privileges the account holds: on every table of the database (global
// and database grants) and on single tables (by lower-case name); as the
// server names them ("SELECT", ...).
struct HeldGrants {
    std::set<std::string> database;
    std::map<std::string, std::set<std::string>> tables;
};
// One FAIL line per missing privilege, naming the tables that need it (only
// tables present in the database). INDEX is needed only while the history
// index does not exist, and its lack is a WARN: the gateway runs without the
// index. One OK line when nothing is missing.
std::vector<CheckLine> grantLines(const std::vector<UsedTable>& used, const PresentColumns& present,
                                  const HeldGrants& held, bool historyIndexExists, const std::string& database);

// The UDP port check: free, held by this gateway (holder is this program) or
// by another program (FAIL for a `required` port, else WARN).
struct PortHolder {
    int pid = 0;
    std::string program;  // the holder's executable
    bool thisGateway = false;
};
CheckLine udpPortLine(const std::string& what, int port, bool bindable, int bindErrno,
                      const std::optional<PortHolder>& holder, bool required = true);

// ---- the whole check ----

// Runs every check with the settings of the program directory of `argv0`;
// prints each line to `out` as it is found. Returns the exit code.
int runInstallCheck(const char* argv0, std::FILE* out);

}  // namespace quelnet
