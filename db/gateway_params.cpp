// This computer's `quelnet_param` row (the gateway properties), the gateway
// version registered in it, and the schema version check.
#include <sqlext.h>

#include <charconv>
#include <cctype>

#include "base/settings.h"
#include "db/qor_db.h"

namespace quelnet {
namespace {

// Counted in bytes and applied to names and values alike, so a longer name or value is cut without
// an error.
constexpr size_t kParamTextLimit = 99;

// The leading decimal number of the text (0 when there is none).
double leadingNumber(const std::string& text) {
    // std::from_chars skips no white space itself, so without this loop " 12.5" would give 0.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // std::from_chars leaves this 0 when it finds no number. It reads '.' as the decimal point in
    // any locale and stops at the first character that does not fit: "12.5 beta" gives 12.5.
    double value = 0.0;
    std::from_chars(text.data() + i, text.data() + text.size(), value);
    return value;
}

}  // namespace

// The INSERT's own result is not looked at. loadParams goes on to loadQuelnetParams, whose fetch
// fails if there is still no row.
bool CQorDb::ensureQuelnetParamRow() {
    const std::string computer = quote(computerName());
    std::int64_t rows = 0;
    {
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(statement.get(), "SELECT Computer FROM quelnet_param WHERE Computer =" + computer);
        if (!r.valid()) return false;
        rows = r.getRowCount();
    }
    if (rows == 0) {
        executeStatement("INSERT INTO quelnet_param ( Computer, LastDatabase ) VALUES (" + computer + "," +
                         quote(getSetting("lastDatabase")) + ")");
        return true;
    }
    // Two or more rows for one computer are refused, because loadQuelnetParams would take just the
    // first one it gets.
    return rows == 1;
}

bool CQorDb::loadQuelnetParams(std::vector<std::pair<std::string, std::string>>& out) {
    out.clear();
    // The names come from the result's own column descriptions: no SHOW or
    // information_schema statement (and no temporary schema table on the
    // server) at every connect.
    ScopedStatement statement(*this);
    SqlResult r = executeSelect(statement.get(), "SELECT * FROM quelnet_param WHERE Computer =" + quote(computerName()));
    if (!r.valid()) return false;
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(statement.get(), &columns)) || columns < 1) return false;
    std::vector<std::string> names;
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columns); ++i) {
        // A name too long for the buffer comes back cut and terminated with SQL_SUCCESS_WITH_INFO,
        // which SQL_SUCCEEDED accepts.
        SQLCHAR name[256] = {};
        SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!SQL_SUCCEEDED(SQLDescribeCol(statement.get(), i, name, sizeof name, &length, &type, &size, &digits, &nullable)))
            return false;
        names.push_back(std::string(reinterpret_cast<const char*>(name)).substr(0, kParamTextLimit));
    }
    if (!r.fetch()) return false;
    for (size_t i = 0; i < names.size(); ++i)
        out.emplace_back(names[i], r.getString(static_cast<int>(i + 1)).substr(0, kParamTextLimit));
    return true;
}

bool CQorDb::loadParams() {
    std::vector<std::pair<std::string, std::string>> values;
    // The row has to exist before it is read, and it is read in full before clearParams, so a
    // failed load keeps the properties already set.
    if (!ensureQuelnetParamRow() || !loadQuelnetParams(values)) return false;
    clearParams();
    for (const auto& [name, value] : values) setParam(name, value);
    setParamsLoaded(true);
    return true;
}

// An UPDATE adds no row, so ensureQuelnetParamRow must have made this computer's row first.
bool CQorDb::writeGatewayVersion(const std::string& version, const std::string& pcUid) {
    return executeUpdate("UPDATE quelnet_param SET QLN_Version =" + quote(version) + ", UID =" + quote(pcUid) +
                         " WHERE Computer=" + quote(computerName()));
}

bool CQorDb::checkDbVersion(std::string& version) {
    version.clear();
    ScopedStatement statement(*this);
    SqlResult r = executeSelect(statement.get(), "SELECT Version FROM dbVersion");
    if (!r.fetch()) return false;
    version = r.getString(1);
    // Compared as decimal numbers, not part by part: "3.10" counts as 3.1 and so lies below 3.9.
    // `version` is filled even when the result is false.
    return leadingNumber(version) >= kRequiredDbVersion;
}

}  // namespace quelnet
