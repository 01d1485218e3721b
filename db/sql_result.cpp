/*
 * Reads the columns of the current row with SQLGetData and hands them out as plain C++ values. The
 * numeric getters go through readValue, the text ones through readText; both turn a failed read
 * into zero or empty text and pass the return code to logReadError. Callers therefore cannot tell
 * NULL from a failure by the value alone. fetch has to deliver a row before a getter is used.
 */
#include "db/sql_result.h"

#include <sqlext.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "db/db_log.h"
#include "db/odbc_diag.h"
#include "db/sql_diag.h"

namespace quelnet {
namespace {

void logReadError(SQLHSTMT statement, SQLRETURN code) {
    // Only a value that did not fit (or another warning) is worth a line.
    if (code != SQL_SUCCESS_WITH_INFO) return;
    // Without classification, as only the texts are used here; a lost connection is not acted on.
    const auto records = readDiagRecords(SQL_HANDLE_STMT, statement);
    for (const auto& text : collectDiagnostics(records.records, records.end, false).texts) dblog::lineFileOnly(text);
}

// A fixed-size column value; zero for NULL and on failure.
template <typename T>
T readValue(SQLHSTMT statement, int column, SQLSMALLINT cType) {
    T value{};
    if (statement == SQL_NULL_HSTMT) return value;
    SQLLEN indicator = 0;
    // The buffer length of 0 is fine: ODBC ignores it for fixed-size C types.
    const SQLRETURN rc = SQLGetData(statement, static_cast<SQLUSMALLINT>(column), cType, &value, 0, &indicator);
    // A success with a warning also counts as failed, so a value the driver had to cut reads as 0
    // and not as a part of it.
    if (rc != SQL_SUCCESS) {
        logReadError(statement, rc);
        return T{};
    }
    return indicator == SQL_NULL_DATA ? T{} : value;
}

}  // namespace

bool SqlResult::fetch() {
    if (!valid()) return false;
    return SQLFetch(statement_) == SQL_SUCCESS;
}

std::int32_t SqlResult::getInt(int column) {
    const SQLINTEGER value = readValue<SQLINTEGER>(statement_, column, SQL_C_SLONG);
    if (dbDebugResult()) dblog::line(format("Column=%d: %d", column, static_cast<int>(value)));
    return value;
}

// Same 32-bit read as getInt, but the debug line is hexadecimal: 255 shows as ff.
std::int32_t SqlResult::getRowId(int column) {
    const SQLINTEGER value = readValue<SQLINTEGER>(statement_, column, SQL_C_LONG);
    if (dbDebugResult()) dblog::line(format("Column=%d: %x", column, static_cast<unsigned>(value)));
    return value;
}

double SqlResult::getDouble(int column) {
    const double value = readValue<double>(statement_, column, SQL_C_DOUBLE);
    if (dbDebugResult()) dblog::line(format("Column=%d: %f", column, value));
    return value;
}

std::int64_t SqlResult::getInt64(int column) {
    const double d = readValue<double>(statement_, column, SQL_C_DOUBLE);
    std::int64_t value = 0;
    constexpr double limit = 9.2233720368547748e18;  // 2^63
    // Casting a double outside the 64-bit range is undefined, so it is clamped first: 1e19 gives
    // the maximum, -2.9 gives -2, NaN and infinity give 0. Through the double, whole numbers are
    // exact only up to 2^53.
    if (std::isfinite(d)) value = d >= limit ? std::numeric_limits<std::int64_t>::max()
                                : d <= -limit ? std::numeric_limits<std::int64_t>::min()
                                              : static_cast<std::int64_t>(std::trunc(d));
    if (dbDebugResult()) dblog::line(format("Column=%d: %lld", column, static_cast<long long>(value)));
    return value;
}

// The size includes the closing NUL, so a buffer of 1000 holds 999 characters. It must be at least
// 1, as the first byte is written before any check.
bool SqlResult::readText(int column, char* buffer, SQLLEN size) {
    buffer[0] = '\0';
    if (!valid()) return false;
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(statement_, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, buffer, size, &indicator);
    if (rc != SQL_SUCCESS) {
        logReadError(statement_, rc);
        buffer[0] = '\0';
        return false;
    }
    // NULL is a successful read of empty text; getBool relies on this to read NULL as true.
    if (indicator == SQL_NULL_DATA) buffer[0] = '\0';
    return true;
}

bool SqlResult::getBool(int column) {
    char buffer[kBoolBuffer] = {};
    const bool ok = readText(column, buffer, sizeof buffer);
    // The comparison is exact, so "f" or "F " reads as true.
    const bool value = ok && std::string_view(buffer) != "F";
    if (dbDebugResult()) dblog::line(format("Column=%d: %d", column, value ? 1 : 0));
    return value;
}

std::string SqlResult::getString(int column, bool secret) {
    std::vector<char> buffer(kStringBuffer, '\0');
    readText(column, buffer.data(), kStringBuffer);
    std::string value(buffer.data());
    if (dbDebugResult()) dblog::line(format("Column=%d: %s", column, secret ? "****" : value.c_str()));
    return value;
}

std::int64_t SqlResult::getRowCount() {
    if (!valid()) return -1;
    SQLLEN rows = 0;
    // The driver itself may also report -1 when it does not know the count.
    if (SQLRowCount(statement_, &rows) != SQL_SUCCESS) return -1;
    return rows;
}

}  // namespace quelnet
