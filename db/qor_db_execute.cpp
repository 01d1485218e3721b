// Statement execution of CQorDb and the error classification that decides
// when the connection counts as lost.
#include <sqlext.h>

#include "base/messages.h"
#include "base/settings.h"
#include "db/odbc_diag.h"
#include "db/qor_db.h"
#include "platform/metrics.h"

namespace quelnet {
namespace {

// Set while this thread repairs the log tables: a failing repair does not repair again.
thread_local bool t_repairing = false;

constexpr const char* kRepairStatement = "REPAIR TABLE Monitor, Historie";

}  // namespace

SQLHSTMT CQorDb::getStatement() {
    auto lock = lockStatements();
    if (!link_) {
        // Once per outage: while the server is away every statement of every
        // thread (a disconnect marks each device offline) would repeat it.
        if (withoutLink_++ == 0) dblog::line("Error: getStatement() hdbc == NULL");
        return SQL_NULL_HSTMT;
    }
    SQLHDBC dbc = link_->dbc;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement);
    if (!SQL_SUCCEEDED(rc)) {
        dblog::line("Error: getStatement().SQLAllocHandle()");
        handleSqlError(rc, SQL_HANDLE_DBC, dbc);
        return SQL_NULL_HSTMT;
    }
    // The handle keeps its login alive until it is freed.
    statements_[statement] = link_;
    return statement;
}

void CQorDb::setLink(std::shared_ptr<OdbcLink> link) {
    auto lock = lockStatements();
    // Prepared statements belong to the login they were prepared on.
    dropPrepared();
    {
        // What this run knew of the history may not hold for the server now.
        std::lock_guard g(historieMutex_);
        ++historieChanges_;
        historieSettled_.clear();
    }
    link_ = std::move(link);
    if (withoutLink_ > 1)
        dblog::line("Error: getStatement() hdbc == NULL: " + std::to_string(withoutLink_ - 1) +
                    " weitere Anweisungen ohne Datenbankverbindung nicht ausgeführt.");
    withoutLink_ = 0;
}

bool CQorDb::freeStatement(SQLHSTMT& statement) {
    if (statement == SQL_NULL_HSTMT) return false;
    auto lock = lockStatements();
    const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, statement);
    // The last handle of a login that was replaced logs it out here.
    statements_.erase(statement);
    statement = SQL_NULL_HSTMT;
    return rc == SQL_SUCCESS;
}

SQLRETURN CQorDb::executeQuery(std::string_view text, SQLHSTMT statement) {
    auto lock = lockStatements();
    std::string sql = applyDialect(text, dialect());
    if (statement == SQL_NULL_HSTMT) {
        // Without a login getStatement has said so already.
        if (link_) dblog::line("executeQuery(): hstmt == NULL ");
        return SQL_ERROR;
    }
    if (dbDebugSelect()) dblog::line(maskSecrets(sql));
    // Closes a cursor left open on the handle; a handle without one is no error.
    if (SQLFreeStmt(statement, SQL_CLOSE) != SQL_SUCCESS) handleSqlError(SQL_ERROR, SQL_HANDLE_STMT, statement);
    // With its length: a literal may hold a NUL character (sql_mode NO_BACKSLASH_ESCAPES).
    metrics::bump(metrics::registry().dbStatements());
    const SQLRETURN rc = SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()));
    if (rc != SQL_SUCCESS) {
        dblog::line("executeQuery().SQLExecDirect()");
        dblog::line("Query: " + maskSecrets(sql));
        handleSqlError(rc, SQL_HANDLE_STMT, statement);
    }
    return rc;
}

void CQorDb::dropPrepared() {
    auto lock = lockStatements();
    for (auto& [text, statement] : prepared_) {
        SQLHSTMT handle = statement.handle();
        freeStatement(handle);
    }
    prepared_.clear();
}

size_t CQorDb::preparedCount() {
    auto lock = lockStatements();
    return prepared_.size();
}

SQLRETURN CQorDb::runPrepared(std::string_view text, std::span<const SqlValue> values) {
    auto found = prepared_.find(text);
    if (found == prepared_.end()) {
        SQLHSTMT handle = getStatement();
        if (handle == SQL_NULL_HSTMT) return SQL_ERROR;  // reported by getStatement
        PreparedStatement statement(handle);
        const std::string sql = applyDialect(text, dialect());
        const SQLRETURN rc = statement.prepare(sql);
        if (!SQL_SUCCEEDED(rc)) {
            // Reported with the lines of any other failed statement.
            dblog::line("executeQuery().SQLExecDirect()");
            dblog::line("Query: " + maskSecrets(sql));
            handleSqlError(rc, SQL_HANDLE_STMT, handle);
            freeStatement(handle);
            return rc;
        }
        found = prepared_.emplace(std::string(text), statement).first;
    }
    auto shownValues = [&] {
        std::string shown;
        for (const SqlValue& v : values) shown += (shown.empty() ? "" : ", ") + v.shown();
        return maskSecrets(shown);
    };
    if (dbDebugSelect()) dblog::line(maskSecrets(std::string(text)) + " -- " + shownValues());
    metrics::bump(metrics::registry().dbStatements());
    const SQLRETURN rc = found->second.execute(values);
    if (rc != SQL_SUCCESS) {
        dblog::line("executeQuery().SQLExecDirect()");
        dblog::line("Query: " + maskSecrets(std::string(text)) + " -- " + shownValues());
        handleSqlError(rc, SQL_HANDLE_STMT, found->second.handle());
        // Prepared again next time: the server may have lost it (a table
        // changed, the connection went), and a fresh one costs little.
        SQLHSTMT handle = found->second.handle();
        prepared_.erase(found);
        freeStatement(handle);
    }
    return rc;
}

SQLRETURN CQorDb::executePrepared(std::string_view text, std::span<const SqlValue> values) {
    auto lock = lockStatements();
    return runPrepared(text, values);
}

bool CQorDb::updatePrepared(std::string_view text, std::initializer_list<SqlValue> values) {
    auto lock = lockStatements();
    const SQLRETURN rc = runPrepared(text, std::span<const SqlValue>(values.begin(), values.size()));
    if (rc != SQL_SUCCESS) {
        dblog::line(format("executeUpdate(): nReturn= %d", static_cast<int>(rc)));
        logDiagnostics(SQL_HANDLE_DBC, connection_.load(), 1087);
    }
    return rc == SQL_SUCCESS;
}

PreparedRows CQorDb::selectPrepared(std::string_view text, std::initializer_list<SqlValue> values) {
    auto lock = lockStatements();
    const SQLRETURN rc = runPrepared(text, std::span<const SqlValue>(values.begin(), values.size()));
    SQLHSTMT handle = SQL_NULL_HSTMT;
    if (rc == SQL_SUCCESS) {
        const auto found = prepared_.find(text);
        if (found != prepared_.end()) handle = found->second.handle();
    }
    return PreparedRows(std::move(lock), handle);
}

SQLRETURN CQorDb::executeStatement(std::string_view text) {
    ScopedStatement statement(*this);
    return executeQuery(text, statement.get());
}

bool CQorDb::execute(std::string_view text) { return executeStatement(text) == SQL_SUCCESS; }

bool CQorDb::executeUpdate(std::string_view text) {
    ScopedStatement statement(*this);
    const SQLRETURN rc = executeQuery(text, statement.get());
    if (rc != SQL_SUCCESS) {
        dblog::line(format("executeUpdate(): nReturn= %d", static_cast<int>(rc)));
        // The failure was classified (and a repair run) by executeQuery already.
        const bool repairing = t_repairing;
        t_repairing = true;
        handleSqlError(rc, SQL_HANDLE_STMT, statement.get());
        t_repairing = repairing;
        auto lock = lockStatements();  // the connection handle stays while it is read
        logDiagnostics(SQL_HANDLE_DBC, connection_.load(), 1087);
    }
    return rc == SQL_SUCCESS;
}

SqlResult CQorDb::executeSelect(SQLHSTMT statement, std::string_view text) {
    if (statement != SQL_NULL_HSTMT) SQLFreeStmt(statement, SQL_CLOSE);
    return executeQuery(text, statement) == SQL_SUCCESS ? SqlResult(statement) : SqlResult();
}

void CQorDb::runRepair() {
    if (t_repairing) return;
    t_repairing = true;
    executeStatement(kRepairStatement);
    dblog::line(kRepairStatement);
    t_repairing = false;
}

void CQorDb::handleSqlError(SQLRETURN /*code*/, SQLSMALLINT handleType, SQLHANDLE handle) {
    const DiagRecords diag = readDiagRecords(handleType, handle);
    const DiagReport report = collectDiagnostics(diag.records, diag.end, true);
    if (report.repair) runRepair();
    if (report.lost) connected_ = false;
    // A lost connection ends the collection: its own record is not logged.
    for (const auto& text : report.texts) dblog::line(text);
}

void CQorDb::logDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, int callSite) {
    for (SQLSMALLINT i = 1; i <= 19; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[255] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRec(handleType, handle, i, state, &native, message, sizeof message, &length);
        if (rc != SQL_SUCCESS) {
            dblog::line("Error: status.SQLGetDiagRecA()");
            return;
        }
        dblog::line(format("LINE %d:  [%s][%d] %s", callSite, reinterpret_cast<const char*>(state), static_cast<int>(native),
                           reinterpret_cast<const char*>(message)));
    }
}

}  // namespace quelnet
