// Connection management of CQorDb: login (DSN or DSN-less string), database
// selection, reconnect after a lost connection, and release of the handles.
#include <sqlext.h>

#include <algorithm>
#include <iterator>

#include "app/messages.h"
#include "app/settings.h"
#include "app/text_output.h"
#include "app/timestamp.h"
#include "db/odbc_diag.h"
#include "db/qor_db.h"
#include "platform/program_dir.h"

namespace quelnet {

namespace {

// An ODBC 3 environment; failures go through the error handler.
SQLHENV allocateEnvironment(CQorDb& db) {
    SQLHENV env = SQL_NULL_HENV;
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    if (!SQL_SUCCEEDED(rc)) db.handleSqlError(rc, SQL_HANDLE_ENV, env);
    if (env != SQL_NULL_HENV) SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return env;
}

SQLRETURN setLoginTimeout(SQLHDBC dbc, long seconds) {
    return SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
}

}  // namespace

struct CQorDb::LoginSettings {
    std::string driver, server, database, sslMode, sslCa, sslVerify, tlsVersions, dsn, user, password;
    int port = 0;
    int useTls = 0;
};

CQorDb::CQorDb() { refreshComputerName(); }

CQorDb::~CQorDb() { closeConnection(); }

void CQorDb::refreshComputerName() {
    std::string name = getSetting("ComputerName");
    if (name.empty()) name = hostName();
    {
        std::lock_guard g(textMutex_);
        computerName_ = name;
    }
    setSetting("", "Computer", name);
}

std::string CQorDb::computerName() const {
    std::lock_guard g(textMutex_);
    return computerName_;
}

std::string CQorDb::currentDatabase() const {
    std::lock_guard g(textMutex_);
    return currentDatabase_;
}

std::string CQorDb::getTimeStamp() { return timeStampText(); }

void CQorDb::registerSecret(const std::string& secret, size_t minLength) {
    if (secret.empty() || secret.size() < minLength) return;
    {
        std::lock_guard g(secretsMutex_);
        if (!secrets_.insert(secret).second) return;
    }
    textOut().addSecret(secret);
}

CQorDb::LoginSettings CQorDb::readLoginSettings() const {
    LoginSettings s;
    s.driver = getSetting("Driver");
    s.server = getSetting("Server");
    s.port = getSettingInt("Port");
    s.database = getSetting("lastDatabase");
    s.sslMode = getSetting("sslMode");
    s.sslCa = getSetting("SSLCA");
    s.sslVerify = getSetting("SSLVERIFY");
    s.tlsVersions = getSetting("tls_versions");
    s.useTls = getSettingInt("UseTLS");
    s.dsn = getSetting("DsnName");
    s.user = getSetting("DbUser");
    s.password = getSetting("DbPassword");
    return s;
}

SQLRETURN CQorDb::login(SQLHDBC connection, const LoginSettings& s, bool logTlsLine) {
    if (s.useTls == 1) {
        // Every value in braces: a ";" or "}" in the password stays part of it.
        std::string cs = "DRIVER=" + odbcBraceValue(s.driver) + ";SERVER=" + odbcBraceValue(s.server) +
                         ";DATABASE=" + odbcBraceValue(s.database) + ";UID=" + odbcBraceValue(s.user) +
                         ";PWD=" + odbcBraceValue(s.password) + ";PORT=" + std::to_string(s.port) +
                         ";tls_versions=" + odbcBraceValue(s.tlsVersions) + ";sslMode=" + odbcBraceValue(s.sslMode) +
                         ";SSLVERIFY=" + odbcBraceValue(s.sslVerify) + ";SSLCA=" + odbcBraceValue(s.sslCa) + ";";
        SQLCHAR out[1024] = {};
        SQLSMALLINT outLength = 0;
        const SQLRETURN rc = SQLDriverConnect(connection, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                                              static_cast<SQLSMALLINT>(cs.size()), out, sizeof out, &outLength,
                                              SQL_DRIVER_NOPROMPT);
        // The connection string holds the password: it is never logged.
        std::fill(cs.begin(), cs.end(), '\0');
        std::fill(std::begin(out), std::end(out), 0);
        if (logTlsLine) dblog::line(format("UseTls=1; PORT=%d", s.port));
        return rc;
    }
    // A value that is not set is passed as null, so the DSN's own applies.
    std::string dsn = s.dsn, user = s.user, password = s.password;
    auto arg = [](std::string& v) { return v.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(v.data()); };
    auto len = [](const std::string& v) { return static_cast<SQLSMALLINT>(v.empty() ? 0 : SQL_NTS); };
    return SQLConnect(connection, arg(dsn), len(dsn), arg(user), len(user), arg(password), len(password));
}

bool CQorDb::openConnection() {
    if (env_.load() || connection_.load()) closeConnection();
    refreshComputerName();
    const LoginSettings s = readLoginSettings();
    dbType_ = getSettingInt("DbTyp");
    registerSecret(s.password);

    const SQLHENV env = allocateEnvironment(*this);
    if (env == SQL_NULL_HENV) return false;
    env_ = env;

    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(rc)) {
        dblog::line("Fehler: SQLAllocConnect()");
        handleSqlError(rc, SQL_HANDLE_ENV, env);
        freeEnvironment();
        return false;
    }
    rc = setLoginTimeout(dbc, 15);
    if (!SQL_SUCCEEDED(rc)) {
        handleSqlError(rc, SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        connected_ = false;
        freeEnvironment();
        return false;
    }

    rc = login(dbc, s, true);
    if (rc == SQL_SUCCESS) {
        connection_ = dbc;
        mainStatement_ = getStatement();
        connected_ = true;
        return true;
    }

    const DiagRecords diag = readDiagRecords(SQL_HANDLE_DBC, dbc);
    const DiagRecord first = diag.records.empty() ? DiagRecord{} : diag.records.front();
    dblog::line(format("Fehler: SQLDriverConnect() fehlgeschlagen. SQLSTATE=%s, Fehlercode=%d, Meldung=%s",
                       first.state.c_str(), static_cast<int>(first.native), first.message.c_str()));
    handleSqlError(rc, SQL_HANDLE_DBC, dbc);
    if (rc == SQL_SUCCESS_WITH_INFO) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    connected_ = false;
    freeEnvironment();
    return false;
}

bool CQorDb::useDatabase(const std::string& name) {
    {
        std::lock_guard g(textMutex_);
        currentDatabase_ = name;
    }
    if (dialect() == SqlDialect::Standard) return executeUpdate("SET SCHEMA " + sqlIdentifier(name, SqlDialect::Standard));
    // MySQL: the driver's own database selection (the effect of "USE name"),
    // so the name never becomes part of a statement text.
    auto lock = lockStatements();
    if (dbDebugSelect()) dblog::line("USE " + sqlIdentifier(name));
    SQLHDBC dbc = connection_;
    std::string catalog = name;
    const SQLRETURN rc = SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog.data(), SQL_NTS);
    if (rc != SQL_SUCCESS) {
        dblog::line(format("executeUpdate(): nReturn= %d", static_cast<int>(rc)));
        handleSqlError(rc, SQL_HANDLE_DBC, dbc);
        return false;
    }
    return true;
}

bool CQorDb::reconnect(const std::string& name) {
    std::lock_guard dbLock(databaseMutex_);
    const LoginSettings s = readLoginSettings();
    connected_ = false;
    closeConnection();

    const SQLHENV env = allocateEnvironment(*this);
    if (env == SQL_NULL_HENV) return false;
    env_ = env;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        freeEnvironment();
        return false;
    }
    setLoginTimeout(dbc, 5);  // the result does not matter here
    const SQLRETURN rc = login(dbc, s, false);
    if (!SQL_SUCCEEDED(rc)) {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        freeEnvironment();
        return false;
    }
    connection_ = dbc;
    // The queue reader runs on the main statement: it needs a new one.
    mainStatement_ = getStatement();

    if (!useDatabase(name)) return false;
    {
        ScopedStatement st(*this);
        executeQuery("DELETE FROM send WHERE Computer = " + quote(computerName()), st.get());
    }
    connected_ = true;
    return true;
}

bool CQorDb::freeEnvironment() {
    SQLHENV env = env_.exchange(SQL_NULL_HENV);
    if (env == SQL_NULL_HENV) return true;
    const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (rc != SQL_SUCCESS) {
        handleSqlError(rc, SQL_HANDLE_ENV, env);
        return false;
    }
    return true;
}

bool CQorDb::closeConnection() {
    {
        auto lock = lockStatements();
        connected_ = false;
        if (mainStatement_ != SQL_NULL_HSTMT) {
            SQLFreeHandle(SQL_HANDLE_STMT, mainStatement_);
            mainStatement_ = SQL_NULL_HSTMT;
        }
        if (SQLHDBC dbc = connection_.exchange(SQL_NULL_HDBC); dbc != SQL_NULL_HDBC) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
    }
    freeEnvironment();
    return true;
}

bool CQorDb::isConnected() const { return connection_.load() != SQL_NULL_HDBC && connected_; }

}  // namespace quelnet
