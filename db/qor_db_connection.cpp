// Connection management of CQorDb: login (DSN or DSN-less string), database
// selection, reconnect after a lost connection, and release of the handles.
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "base/messages.h"
#include "base/settings.h"
#include "base/text_output.h"
#include "base/timestamp.h"
#include "db/login_settings.h"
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
    // The version has to be declared before a connection handle can be allocated on this
    // environment. ODBC takes integer attributes in the pointer argument itself, hence the cast.
    if (env != SQL_NULL_HENV) SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return env;
}

// Has an effect only when set before the login. The seconds travel as the pointer's value, not as
// an address.
SQLRETURN setLoginTimeout(SQLHDBC dbc, long seconds) {
    return SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
}

std::string upperText(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char matters for umlauts and other bytes above 127: std::toupper is
    // undefined for a negative char.
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// True when the "KEY=value;..." text sets `key` (keys compare without regard to case).
bool setsKey(std::string_view options, std::string_view key) {
    const std::string wanted = upperText(key);
    size_t pos = 0;
    while (pos < options.size()) {
        size_t end = options.find(';', pos);
        if (end == std::string_view::npos) end = options.size();
        std::string_view item = options.substr(pos, end - pos);
        // An item without "=" gives npos, so the name becomes the whole item and the test below
        // rejects it. In "a=1; read_timeout =5" the second name is trimmed to "read_timeout" and
        // matches READ_TIMEOUT.
        const size_t eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
        if (eq != std::string_view::npos && upperText(name) == wanted) return true;
        // After the last item end equals the size, so pos goes past it and the loop stops.
        pos = end + 1;
    }
    return false;
}

}  // namespace

// Adds no members to LoginSettingsView, so connectionString can take it through its base.
struct CQorDb::LoginSettings : LoginSettingsView {};

CQorDb::CQorDb() { refreshComputerName(); }

CQorDb::~CQorDb() { closeConnection(); }

void CQorDb::refreshComputerName() {
    // A gateway of a standby pair serves the computer named by `StandbyFor`.
    std::string name = getSetting("StandbyFor");
    // The first name that is not empty wins: StandbyFor, then ComputerName, then the host name.
    if (name.empty()) name = getSetting("ComputerName");
    if (name.empty()) name = hostName();
    {
        // The lock covers just the assignment and is released before setSetting is called.
        std::lock_guard g(textMutex_);
        computerName_ = name;
    }
    setSetting("", "Computer", name);
}

// Returns a copy made under the lock, so the caller's text stays valid when refreshComputerName
// replaces the name.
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
    // An empty secret must stay out of the set: maskSecrets would find it at every position and
    // insert "****" without end. Secrets shorter than minLength are dropped, as masking them would
    // also hit ordinary text.
    if (secret.empty() || secret.size() < minLength) return;
    std::lock_guard g(secretsMutex_);
    secrets_.insert(secret);
}

std::string CQorDb::maskSecrets(std::string text) {
    std::lock_guard g(secretsMutex_);
    for (const auto& secret : secrets_) {
        // The search resumes behind the four asterisks just written, so a mask is not searched
        // again for the same secret. With the secret "abc", "x=abc;" becomes "x=****;" and the
        // search goes on at position 6.
        for (size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 4))
            text.replace(pos, secret.size(), "****");
    }
    return text;
}

// Both openConnection and reconnect get their settings through here at the start of each attempt,
// so neither keeps a login's values for the next one.
LoginSettingsView readLoginSettingsOfIni() {
    LoginSettingsView s;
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
    s.driverOptions = getSetting("DriverOptions");
    return s;
}

CQorDb::LoginSettings CQorDb::readLoginSettings() const {
    LoginSettings s;
    // Assigns the base part alone, because a LoginSettingsView does not convert to the derived
    // type.
    static_cast<LoginSettingsView&>(s) = readLoginSettingsOfIni();
    return s;
}

std::string CQorDb::connectionString(const LoginSettingsView& s, int loginTimeout) {
    // Every value in braces: a ";" or "}" in the password stays part of it.
    std::string cs;
    // Only the value 1 selects the string that names driver and server; 0 or any other number logs
    // in through the DSN, and then server, port, database and the TLS settings are not passed.
    if (s.useTls == 1) {
        cs = "DRIVER=" + odbcBraceValue(s.driver) + ";SERVER=" + odbcBraceValue(s.server) +
             ";DATABASE=" + odbcBraceValue(s.database) + ";UID=" + odbcBraceValue(s.user) +
             ";PWD=" + odbcBraceValue(s.password) + ";PORT=" + std::to_string(s.port) +
             ";tls_versions=" + odbcBraceValue(s.tlsVersions) + ";sslMode=" + odbcBraceValue(s.sslMode) +
             ";SSLVERIFY=" + odbcBraceValue(s.sslVerify) + ";SSLCA=" + odbcBraceValue(s.sslCa) + ";";
    } else {
        // An account that is not set is left out, so the DSN's own applies.
        cs = "DSN=" + odbcBraceValue(s.dsn) + ";";
        if (!s.user.empty()) cs += "UID=" + odbcBraceValue(s.user) + ";";
        if (!s.password.empty()) cs += "PWD=" + odbcBraceValue(s.password) + ";";
    }
    // The driver bounds the login's handshake by CONN_TIMEOUT (the login
    // time-out attribute alone does not), and every statement by the read and
    // write time-outs. `DriverOptions` may set its own values for them.
    const std::pair<const char*, int> timeouts[] = {
        {"CONN_TIMEOUT", loginTimeout}, {"READ_TIMEOUT", kDbReadTimeout}, {"WRITE_TIMEOUT", kDbWriteTimeout}};
    // With DriverOptions "read_timeout=5" the loop writes CONN_TIMEOUT and WRITE_TIMEOUT but no
    // READ_TIMEOUT, so the key does not appear twice with different values.
    for (const auto& [key, seconds] : timeouts)
        if (!setsKey(s.driverOptions, key)) cs += std::string(key) + "=" + std::to_string(seconds) + ";";
    // Appended as it stands, without braces, since it holds whole KEY=value pairs. The closing ";"
    // is added only if it is not there yet.
    if (!s.driverOptions.empty()) {
        cs += s.driverOptions;
        if (cs.back() != ';') cs += ';';
    }
    return cs;
}

// Builds the string and connects on a handle the caller has allocated and still owns, whatever the
// result. On failure the diagnostics are left on that handle for the caller to read.
// openConnection asks for the log lines, reconnect does not.
SQLRETURN CQorDb::login(SQLHDBC connection, const LoginSettings& s, int loginTimeout, bool logLines) {
    std::string cs = connectionString(s, loginTimeout);
    if (logLines) {
        // The line shows the options the driver gets; the password never.
        LoginSettings shown = s;
        if (!shown.password.empty()) shown.password = "****";
        std::string text = connectionString(shown, loginTimeout);
        // connectionString puts the mask in braces like any other value; here the braces are taken
        // off again for the log. The offset 4 skips "PWD=".
        if (!s.password.empty()) {
            const std::string braced = odbcBraceValue("****");
            const size_t at = text.find("PWD=" + braced);
            if (at != std::string::npos) text.replace(at + 4, braced.size(), "****");
        }
        dblog::line("ODBC: " + text);
    }
    // SQL_DRIVER_NOPROMPT keeps the driver from opening a dialog: a string that lacks something
    // fails instead of waiting for a user.
    const SQLRETURN rc = SQLDriverConnect(connection, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                                          static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    std::fill(cs.begin(), cs.end(), '\0');
    if (logLines && s.useTls == 1) dblog::line(format("UseTls=1; PORT=%d", s.port));
    return rc;
}

// Backslashes count as escapes unless the session clearly says otherwise: another dialect, a
// failed query or an empty mode leaves the value true. A mode of
// "ANSI_QUOTES,NO_BACKSLASH_ESCAPES" sets it to false. It takes the handle as a parameter because
// both callers run it before the login is published in link_.
void CQorDb::readSqlMode(SQLHDBC dbc) {
    bool backslashes = true;
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (dialect() == SqlDialect::MySql && SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) {
        char mode[1024] = {};
        SQLLEN length = 0;
        std::string sql = "SELECT @@SESSION.sql_mode";
        if (SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)) &&
            SQL_SUCCEEDED(SQLFetch(st)) && SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, mode, sizeof mode, &length)))
            backslashes = upperText(mode).find("NO_BACKSLASH_ESCAPES") == std::string::npos;
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    backslashEscapes_ = backslashes;
}

bool CQorDb::openConnection() {
    // A second call replaces the login: the old handles are given up first, so env_ can be
    // overwritten below.
    if (env_.load() || connection_.load()) closeConnection();
    refreshComputerName();
    const LoginSettings s = readLoginSettings();
    dbType_ = getSettingInt("DbTyp");

    const SQLHENV env = allocateEnvironment(*this);
    if (env == SQL_NULL_HENV) return false;
    env_ = env;

    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(rc)) {
        dblog::line("Fehler: SQLAllocConnect()");
        // The failed allocation left no connection handle, so its diagnostics are on the
        // environment.
        handleSqlError(rc, SQL_HANDLE_ENV, env);
        freeEnvironment();
        return false;
    }
    rc = setLoginTimeout(dbc, kLoginTimeout);
    if (!SQL_SUCCEEDED(rc)) {
        handleSqlError(rc, SQL_HANDLE_DBC, dbc);
        // The connection handle goes before the environment, since ODBC refuses to free an
        // environment that still has connections.
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        connected_ = false;
        freeEnvironment();
        return false;
    }

    rc = login(dbc, s, kLoginTimeout, true);
    if (rc == SQL_SUCCESS) {
        readSqlMode(dbc);
        {
            // Link and connection handle change under one statement lock, so a thread holding that
            // lock sees both from the same login. setLink takes the lock again, which therefore
            // has to be recursive.
            auto lock = lockStatements();
            setLink(std::make_shared<OdbcLink>(env, dbc));
            connection_ = dbc;
        }
        // Has to follow setLink, because getStatement allocates on link_ and returns a null handle
        // without one.
        mainStatement_ = getStatement();
        connected_ = true;
        return true;
    }

    // Read before any further call on this handle, which would discard the records. With no record
    // at all, an empty one is logged.
    const DiagRecords diag = readDiagRecords(SQL_HANDLE_DBC, dbc);
    const DiagRecord first = diag.records.empty() ? DiagRecord{} : diag.records.front();
    dblog::line(format("Fehler: SQLDriverConnect() fehlgeschlagen. SQLSTATE=%s, Fehlercode=%d, Meldung=%s",
                       first.state.c_str(), static_cast<int>(first.native), first.message.c_str()));
    handleSqlError(rc, SQL_HANDLE_DBC, dbc);
    // SQL_SUCCESS_WITH_INFO means the connection is open although this method does not accept it;
    // an open connection must be disconnected before its handle can be freed.
    if (rc == SQL_SUCCESS_WITH_INFO) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    connected_ = false;
    freeEnvironment();
    return false;
}

// Works on the handle it is given rather than on connection_, so reconnect can select the database
// on a login that other threads do not see yet. Only a plain SQL_SUCCESS counts as success.
bool CQorDb::selectDatabase(SQLHDBC dbc, const std::string& name) {
    SQLRETURN rc = SQL_SUCCESS;
    if (dialect() == SqlDialect::Standard) {
        std::string sql = "SET SCHEMA " + sqlIdentifier(name, SqlDialect::Standard);
        if (dbDebugSelect()) dblog::line(sql);
        // Allocated directly on dbc: getStatement would use link_, which is not this login during
        // a reconnect.
        SQLHSTMT st = SQL_NULL_HSTMT;
        rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        if (SQL_SUCCEEDED(rc)) {
            rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
            if (rc != SQL_SUCCESS) {
                dblog::line(format("executeUpdate(): nReturn= %d", static_cast<int>(rc)));
                handleSqlError(rc, SQL_HANDLE_STMT, st);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, st);
        }
        return rc == SQL_SUCCESS;
    }
    // MySQL: the driver's own database selection (the effect of "USE name"),
    // so the name never becomes part of a statement text.
    if (dbDebugSelect()) dblog::line("USE " + sqlIdentifier(name));
    // The ODBC call wants a writable pointer, so it gets a copy of the name.
    std::string catalog = name;
    rc = SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog.data(), SQL_NTS);
    if (rc != SQL_SUCCESS) {
        dblog::line(format("executeUpdate(): nReturn= %d", static_cast<int>(rc)));
        handleSqlError(rc, SQL_HANDLE_DBC, dbc);
        return false;
    }
    return true;
}

bool CQorDb::useDatabase(const std::string& name) {
    {
        // The name is stored before the selection is tried, so currentDatabase returns it even if
        // the selection fails.
        std::lock_guard g(textMutex_);
        currentDatabase_ = name;
    }
    if (dialect() == SqlDialect::Standard) return executeUpdate("SET SCHEMA " + sqlIdentifier(name, SqlDialect::Standard));
    // Held across the call so that closeConnection, which takes the same lock, cannot drop the
    // connection in between.
    auto lock = lockStatements();
    return selectDatabase(connection_, name);
}

// Gives up the old login, builds the new one in local variables and publishes it only when it is
// complete. databaseMutex_ lets one reconnect run at a time. Until the end isConnected stays
// false, and getStatement returns null handles to other threads.
bool CQorDb::reconnect(const std::string& name) {
    std::lock_guard dbLock(databaseMutex_);
    const LoginSettings s = readLoginSettings();
    connected_ = false;
    closeConnection();

    const SQLHENV env = allocateEnvironment(*this);
    if (env == SQL_NULL_HENV) return false;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        // The environment is not in env_ yet, so it is freed directly and not through
        // freeEnvironment.
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return false;
    }
    setLoginTimeout(dbc, kReconnectLoginTimeout);  // the result does not matter here
    const SQLRETURN rc = login(dbc, s, kReconnectLoginTimeout, false);
    if (!SQL_SUCCEEDED(rc)) {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return false;
    }
    // From here the link owns both handles, so the early return below needs no freeing of its own.
    auto link = std::make_shared<OdbcLink>(env, dbc);
    {
        std::lock_guard g(textMutex_);
        currentDatabase_ = name;
    }
    // Other threads get the new connection only once its database is selected.
    if (!selectDatabase(dbc, name)) return false;
    readSqlMode(dbc);
    {
        // The link, the raw handles and the main statement change together under this lock.
        // getStatement allocates on the new link, so it comes after setLink.
        auto lock = lockStatements();
        setLink(std::move(link));
        env_ = env;
        connection_ = dbc;
        // The queue reader runs on the main statement: it needs a new one.
        mainStatement_ = getStatement();
    }
    // This computer's queue rows stay: the gateway carries on with them
    // (commands under way, answers kept through the outage, rows still to be
    // read). Only a start drops them, as nothing ran meanwhile.
    connected_ = true;
    return true;
}

bool CQorDb::freeEnvironment() {
    // An environment that belongs to a login goes with it.
    SQLHENV env = env_.exchange(SQL_NULL_HENV);
    // A link owns its environment, so then only the member is cleared and freeing it here would
    // release it twice. In openConnection's failure paths link_ is empty and the handle really is
    // freed. The exchange hands it to one caller only.
    if (env == SQL_NULL_HENV || link_) return true;
    const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (rc != SQL_SUCCESS) {
        handleSqlError(rc, SQL_HANDLE_ENV, env);
        return false;
    }
    return true;
}

// Statements go first, then the login they were allocated on. Each entry in statements_ shares
// ownership of its link, so a statement still in use by another thread keeps the old login open
// until freeStatement erases it. Calling this without a connection is harmless: the null checks
// and resets then do nothing.
bool CQorDb::closeConnection() {
    auto lock = lockStatements();
    connected_ = false;
    if (mainStatement_ != SQL_NULL_HSTMT) freeStatement(mainStatement_);
    dropPrepared();
    connection_ = SQL_NULL_HDBC;
    env_ = SQL_NULL_HENV;
    // Logs out now, or when the last statement handle of this login is freed.
    link_.reset();
    return true;
}

// Both tests are needed: handleSqlError clears connected_ when the connection is lost but leaves
// the handle in place.
bool CQorDb::isConnected() const { return connection_.load() != SQL_NULL_HDBC && connected_; }

}  // namespace quelnet
