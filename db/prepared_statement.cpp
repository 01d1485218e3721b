/*
 * Runs one ODBC statement repeatedly with fresh placeholder values. `prepare` hands over the text
 * and records whether that worked; each `execute` then clears the handle's previous cursor and
 * bindings, binds the new values by kind and runs it. Both return the ODBC code for the caller to
 * judge.
 */
#include "db/prepared_statement.h"

#include <sqlext.h>

#include <algorithm>
#include <vector>

namespace quelnet {

std::string SqlValue::shown() const {
    switch (kind_) {
        case Kind::Null: return "NULL";
        case Kind::Integer: return std::to_string(integer_);
        case Kind::Text: break;
    }
    return "'" + std::string(text_) + "'";
}

SQLRETURN PreparedStatement::prepare(std::string_view text) {
    std::string sql(text);
    const SQLRETURN rc = SQLPrepare(handle_, reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()));
    // SQL_SUCCESS_WITH_INFO counts as prepared too; a failed repeat sets the flag back to false.
    prepared_ = SQL_SUCCEEDED(rc);
    return rc;
}

SQLRETURN PreparedStatement::execute(std::span<const SqlValue> values) {
    SQLFreeStmt(handle_, SQL_CLOSE);
    // The last call's bindings point into its local vectors, which no longer exist.
    SQLFreeStmt(handle_, SQL_RESET_PARAMS);
    // The bound buffers must stay where they are until SQLExecute returns.
    std::vector<SQLLEN> lengths(values.size());
    std::vector<SQLBIGINT> integers(values.size());
    // An empty view may hold a null pointer; this gives the driver a real address, with length 0.
    static char empty = '\0';
    for (size_t i = 0; i < values.size(); ++i) {
        const SqlValue& v = values[i];
        // ODBC counts parameters from 1, so values[0] fills the first '?'.
        const auto number = static_cast<SQLUSMALLINT>(i + 1);
        SQLRETURN rc = SQL_SUCCESS;
        switch (v.kind()) {
            case SqlValue::Kind::Null:
                lengths[i] = SQL_NULL_DATA;
                rc = SQLBindParameter(handle_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &lengths[i]);
                break;
            case SqlValue::Kind::Integer:
                integers[i] = v.integer();
                lengths[i] = 0;
                rc = SQLBindParameter(handle_, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &integers[i], 0,
                                      &lengths[i]);
                break;
            case SqlValue::Kind::Text: {
                const std::string_view text = v.text();
                lengths[i] = static_cast<SQLLEN>(text.size());
                // The driver only reads the buffer of an input parameter.
                char* data = text.empty() ? &empty : const_cast<char*>(text.data());
                // The column size is at least 1: "abc" binds size 3, length 3; "" binds size 1,
                // length 0.
                rc = SQLBindParameter(handle_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                      std::max<SQLULEN>(1, text.size()), 0, data, lengths[i], &lengths[i]);
                break;
            }
        }
        if (!SQL_SUCCEEDED(rc)) return rc;
    }
    return SQLExecute(handle_);
}

}  // namespace quelnet
