#pragma once
// A statement prepared once on a connection and executed again and again with
// its placeholders ('?') bound to new values: the statement text reaches the
// server once per login, the values only as bound data, never as SQL text.
#include <sql.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quelnet {

// The value of one placeholder: text, an integer or NULL.
class SqlValue {
public:
    enum class Kind { Null, Integer, Text };

    SqlValue(std::string_view text) : kind_(Kind::Text), text_(text) {}
    SqlValue(const std::string& text) : kind_(Kind::Text), text_(text) {}
    SqlValue(const char* text) : kind_(Kind::Text), text_(text) {}
    SqlValue(int value) : kind_(Kind::Integer), integer_(value) {}
    SqlValue(unsigned value) : kind_(Kind::Integer), integer_(value) {}
    SqlValue(long value) : kind_(Kind::Integer), integer_(value) {}
    SqlValue(long long value) : kind_(Kind::Integer), integer_(value) {}
    static SqlValue null() { return SqlValue(); }

    Kind kind() const { return kind_; }
    std::string_view text() const { return text_; }
    std::int64_t integer() const { return integer_; }
    // For a debug line: integers in decimal, text quoted, NULL as NULL.
    std::string shown() const;

private:
    SqlValue() = default;
    Kind kind_ = Kind::Null;
    std::string_view text_;
    std::int64_t integer_ = 0;
};

// One prepared statement on a statement handle of its own. It does not own
// the handle (the connection frees it), and it does not lock: its owner runs
// it under the connection's statement lock.
class PreparedStatement {
public:
    explicit PreparedStatement(SQLHSTMT handle) : handle_(handle) {}

    // SQLPrepare of the text; the statement can be executed once this succeeded.
    SQLRETURN prepare(std::string_view text);
    bool prepared() const { return prepared_; }
    // Closes a cursor left open, binds `values` to the placeholders in order and executes.
    SQLRETURN execute(std::span<const SqlValue> values);
    SQLHSTMT handle() const { return handle_; }

private:
    SQLHSTMT handle_;
    bool prepared_ = false;
};

}  // namespace quelnet
