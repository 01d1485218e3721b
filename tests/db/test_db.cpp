/*
 * Gives tests a MariaDB server reached over ODBC and a throwaway database on it. The env file in a
 * state directory becomes a DbServer, whose connection string opens an AdminConnection, and
 * TestDatabase uses such connections to create a uniquely named database, load the schema and drop
 * it at the end. The server is either the shared one, looked up once per process, or a private one
 * run through a script. Failed setup and failed statements throw with the ODBC diagnostics in the
 * text.
 */
#include "tests/db/test_db.h"

#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

#include "base/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/test_paths.h"

namespace quelnet::test {
namespace {

// Diagnostic records are numbered from 1 and the loop ends at the first number without one. The
// records belong to the handle, so callers must collect the text before they free it. A message
// longer than the buffer is cut but still added.
std::string diagText(SQLSMALLINT type, SQLHANDLE handle) {
    std::string text;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[512] = {};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length))) break;
        text += std::string(reinterpret_cast<char*>(state)) + "/" + std::to_string(native) + " " +
                reinterpret_cast<char*>(message) + "\n";
    }
    return text;
}

// Splits at the first '=', so a value may itself contain '='. Lines without one are skipped, a
// repeated key keeps its last value, and a file that cannot be opened gives an empty map.
std::map<std::string, std::string> readEnvFile(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// The process id separates test programs running side by side and the counter separates databases
// within one program. The random part makes a clash unlikely with a database left by an earlier
// process of the same id.
std::string uniqueDatabaseName() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    return "qt_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 100000);
}

}  // namespace

// Only a file without any key counts as no server. A missing key is filled in by the map lookup as
// an empty string, and a missing port becomes 0.
std::optional<DbServer> DbServer::fromStateDir(const std::string& stateDir) {
    auto v = readEnvFile(stateDir + "/env");
    if (v.empty()) return std::nullopt;
    DbServer s;
    s.stateDir = stateDir;
    s.host = v["QUELNET_DB_HOST"];
    s.port = std::atoi(v["QUELNET_DB_PORT"].c_str());
    s.socket = v["QUELNET_DB_SOCKET"];
    s.user = v["QUELNET_DB_USER"];
    s.password = v["QUELNET_DB_PASSWORD"];
    s.dsn = v["QUELNET_DB_DSN"];
    s.driver = v["QUELNET_DB_DRIVER"];
    s.driverPath = v["QUELNET_DB_DRIVER_PATH"];
    s.odbcSysIni = v["ODBCSYSINI"];
    s.odbcIni = v["ODBCINI"];
    return s;
}

// The lookup runs once, and a failed one is kept too: a server started later is not noticed by
// this process, and each call throws.
const DbServer& DbServer::shared() {
    static const std::optional<DbServer> server = [] {
        auto s = fromStateDir(buildDir() + "/test-db");
        // unixODBC reads where its ini files are once, at the first call of the process.
        if (s) s->useOdbcFiles();
        return s;
    }();
    if (!server)
        throw std::runtime_error("the test MariaDB server is not running; run the tests through ctest, or start it with "
                                 "scripts/test-db.sh start " + buildDir() + "/test-db <port>");
    return *server;
}

void DbServer::useOdbcFiles() const {
    ::setenv("ODBCSYSINI", odbcSysIni.c_str(), 1);
    ::setenv("ODBCINI", odbcIni.c_str(), 1);
}

// The braces keep a ';' inside the driver path or password from ending the value. Without a
// database name the session has no current database, as is needed before the test database exists.
std::string DbServer::connectionString(const std::string& database) const {
    std::string cs = "DRIVER={" + driverPath + "};SERVER=" + host + ";PORT=" + std::to_string(port) + ";UID=" + user +
                     ";PWD={" + password + "};CHARSET=utf8mb4;";
    if (!database.empty()) cs += "DATABASE=" + database + ";";
    return cs;
}

// A port found free can be taken by another process before the server binds it, so each of the
// three attempts picks a new one.
PrivateDbServer::PrivateDbServer(std::string stateDir) : stateDir_(std::move(stateDir)) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = freeLoopbackPort(SOCK_STREAM);
        if (port_ != 0 && start()) return;
    }
    throw std::runtime_error("private MariaDB server did not start in " + stateDir_);
}

PrivateDbServer::~PrivateDbServer() { stop(); }

// The first argument is the script's command and must be present, as the failure message prints
// it.
static bool runScript(const std::vector<std::string>& args) {
    std::vector<std::string> argv{sourceDir() + "/scripts/test-db.sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p(argv);
    const int rc = p.waitExit(std::chrono::seconds(150));
    if (rc != 0) std::fprintf(stderr, "test-db.sh %s failed (%d):\n%s%s\n", args[0].c_str(), rc, p.output().c_str(), p.errors().c_str());
    return rc == 0;
}

// Uses the port chosen by the constructor, so a start after stop() returns on the same port. The
// connection data is replaced only once the script has succeeded and its env file could be read.
bool PrivateDbServer::start() {
    if (!runScript({"start", stateDir_, std::to_string(port_)})) return false;
    auto s = DbServer::fromStateDir(stateDir_);
    if (!s) return false;
    server_ = *s;
    return true;
}

bool PrivateDbServer::stop() { return runScript({"stop", stateDir_}); }

// The order is fixed by ODBC: the version must be set before a connection handle is allocated, and
// the login timeout before connecting.
AdminConnection::AdminConnection(const DbServer& server, const std::string& database) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    std::string cs = server.connectionString(database);
    const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0, nullptr,
                                          SQL_DRIVER_NOPROMPT);
    // The destructor does not run when a constructor throws, so both handles are freed here, after
    // the diagnostics are read.
    if (!SQL_SUCCEEDED(rc)) {
        const std::string why = diagText(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
        throw std::runtime_error("admin connection to the test server failed: " + why);
    }
}

AdminConnection::~AdminConnection() {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

void AdminConnection::exec(const std::string& sql) { query(sql); }

std::vector<std::vector<std::optional<std::string>>> AdminConnection::query(const std::string& sql) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st);
    std::string text = sql;
    SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
    // ODBC 3 reports SQL_NO_DATA for an UPDATE or DELETE that matches no row, which is no error
    // here.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        const std::string why = diagText(SQL_HANDLE_STMT, st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        throw std::runtime_error("test statement failed: " + sql + "\n" + why);
    }
    std::vector<std::vector<std::optional<std::string>>> rows;
    SQLSMALLINT columns = 0;
    SQLNumResultCols(st, &columns);
    // Statements without a result set have 0 columns and must not be fetched from, so they return
    // no rows.
    while (columns > 0 && SQL_SUCCEEDED(SQLFetch(st))) {
        auto& row = rows.emplace_back();
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
            std::string value;
            char buffer[4096];
            SQLLEN indicator = 0;
            bool isNull = false;
            // A long value arrives in pieces of up to 4095 characters plus the terminator.
            // SQL_SUCCESS_WITH_INFO means that more follows and SQL_SUCCESS marks the last piece:
            // 5000 single-byte characters come as 4095 and then 905.
            for (;;) {
                rc = SQLGetData(st, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
                if (!SQL_SUCCEEDED(rc)) break;
                if (indicator == SQL_NULL_DATA) {
                    isNull = true;
                    break;
                }
                value += buffer;
                if (rc == SQL_SUCCESS) break;
            }
            if (isNull) row.emplace_back();
            else row.emplace_back(std::move(value));
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return rows;
}

std::vector<std::string> schemaStatements() {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(sourceDir() + "/schema"))
        if (e.path().extension() == ".sql") files.push_back(e.path());
    // Directory order is unspecified, so the file names decide the order in which the schema is
    // built.
    std::sort(files.begin(), files.end());
    std::vector<std::string> statements;
    for (const auto& f : files) {
        std::string current;
        std::ifstream in(f);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("--", 0) == 0) continue;
            current += line + "\n";
            // A statement ends only where ';' is the last character of a line, so a ';' within a
            // line does not split it. Schema files must close each statement this way.
            if (!line.empty() && line.back() == ';') {
                statements.push_back(current);
                current.clear();
            }
        }
    }
    return statements;
}

// The database has to exist before a connection can name it as current, hence the short-lived
// first connection.
TestDatabase::TestDatabase(const DbServer& server) : server_(server), name_(uniqueDatabaseName()) {
    {
        AdminConnection setup(server_);
        setup.exec("CREATE DATABASE `" + name_ + "`");
    }
    admin_.emplace(server_, name_);
    for (const auto& statement : schemaStatements()) admin_->exec(statement);
}

TestDatabase::~TestDatabase() {
    admin_.reset();
    try {
        // From a connection without a current database: dropping the current
        // one makes the driver read the server's schema-change note, which
        // AddressSanitizer's strict string checks take for an overflow.
        AdminConnection(server_).exec("DROP DATABASE IF EXISTS `" + name_ + "`");
    } catch (const std::exception& e) {
        // An exception leaving a destructor would end the test program, so a failed drop is only
        // reported.
        std::fprintf(stderr, "dropping %s: %s\n", name_.c_str(), e.what());
    }
}

// Starts a new session on the same database; session variables and temporary tables of the old one
// are gone.
void TestDatabase::reconnect() {
    admin_.reset();
    admin_.emplace(server_, name_);
}

// No row gives an empty string, while SQL NULL gives the text "NULL".
std::string TestDatabase::scalar(const std::string& sql) {
    const auto rows = query(sql);
    if (rows.empty() || rows[0].empty()) return {};
    return rows[0][0].value_or("NULL");
}

// The argument follows FROM directly and may carry a condition, as in "t WHERE x = 1".
long TestDatabase::count(const std::string& fromWhere) { return std::atol(scalar("SELECT COUNT(*) FROM " + fromWhere).c_str()); }

// A DSN name is resolved through the ODBC ini files, so their variables are set first. Both
// settings methods write UseTLS, so a test can switch from one to the other.
void TestDatabase::useDsnSettings() const {
    server_.useOdbcFiles();
    setSetting("Database", "UseTLS", "");
    setSetting("Database", "DsnName", server_.dsn);
    setSetting("Database", "DbUser", server_.user);
    setSetting("Database", "DbPassword", server_.password);
    setSetting("Database", "lastDatabase", name_);
}

void TestDatabase::useDriverSettings() const {
    setSetting("Database", "UseTLS", "1");
    setSetting("Database", "Driver", server_.driverPath);
    setSetting("Database", "Server", server_.host);
    setSetting("Database", "Port", std::to_string(server_.port));
    setSetting("Database", "DbUser", server_.user);
    setSetting("Database", "DbPassword", server_.password);
    setSetting("Database", "lastDatabase", name_);
}

}  // namespace quelnet::test
