#pragma once
// The reader of one SELECT's rows. It does not own its statement handle: the
// operation that ran the SELECT frees the handle when it has read the rows.
// Column numbers start at 1; a NULL value reads as 0, 0.0 or empty text.
#include <sql.h>

#include <cstdint>
#include <string>

namespace quelnet {

class SqlResult {
public:
    SqlResult() = default;
    explicit SqlResult(SQLHSTMT statement) : statement_(statement) {}

    // A handle is held (the SELECT succeeded).
    bool valid() const { return statement_ != SQL_NULL_HSTMT; }
    SQLHSTMT handle() const { return statement_; }

    // True when a row is there; false at the end of the data and on failure.
    bool fetch();
    std::int32_t getInt(int column);
    // Running numbers (LFNr, LAST_INSERT_ID(), MIN/MAX).
    std::int32_t getRowId(int column);
    // Read as a double and truncated toward zero.
    std::int64_t getInt64(int column);
    double getDouble(int column);
    // False only for the text "F" (and on failure); NULL and every other text read as true.
    bool getBool(int column);
    // Up to 999 characters; empty when the value is longer (truncation) or on failure.
    // A secret value is shown as "****" in the debug line.
    std::string getString(int column, bool secret = false);
    // Rows affected (or, for a SELECT, returned) by the last statement; -1 on failure.
    std::int64_t getRowCount();

    static constexpr int kStringBuffer = 1000;
    static constexpr int kBoolBuffer = 255;

private:
    bool readText(int column, char* buffer, SQLLEN size);

    SQLHSTMT statement_ = SQL_NULL_HSTMT;
};

}  // namespace quelnet
