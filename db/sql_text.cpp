/*
 * Turns outside values into pieces that can be placed in a statement or connection string without
 * ending their own quoting. Each function wraps or escapes by the rule of its target: literal,
 * identifier or brace value. All work on the text alone, so the caller must pass the dialect and
 * escape mode the server really uses. Escaping is done once per value; a second pass would change
 * the data.
 */
#include "db/sql_text.h"

namespace quelnet {

SqlDialect dialectOf(int dbType) { return dbType == 2 ? SqlDialect::Standard : SqlDialect::MySql; }

std::string sqlEscape(std::string_view text, SqlDialect dialect, bool backslashEscapes) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        // Here a backslash is an ordinary character and only the quote is doubled: O'Neil becomes
        // O''Neil.
        if (dialect == SqlDialect::Standard || !backslashEscapes) {
            if (c == '\'') out += '\'';
            out += c;
            continue;
        }
        switch (c) {
            case '\0': out += "\\0"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\x1a': out += "\\Z"; break;
            // The backslash is escaped too, or one at the end of the text would swallow the
            // closing quote of the literal.
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '"': out += "\\\""; break;
            default: out += c;
        }
    }
    return out;
}

std::string sqlQuote(std::string_view text, SqlDialect dialect, bool backslashEscapes) {
    return "'" + sqlEscape(text, dialect, backslashEscapes) + "'";
}

std::string sqlIdentifier(std::string_view name, SqlDialect dialect) {
    if (dialect == SqlDialect::MySql) {
        std::string out = "`";
        for (const char c : name) {
            if (c == '`') out += '`';
            out += c;
        }
        return out + "`";
    }
    // An empty name is not plain and comes out as a pair of double quotes.
    bool plain = !name.empty();
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
        plain = plain && ok;
    }
    if (plain) return std::string(name);
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Only the closing brace needs doubling: a;b}c becomes {a;b}}c}.
std::string odbcBraceValue(std::string_view value) {
    std::string out = "{";
    for (const char c : value) {
        if (c == '}') out += '}';
        out += c;
    }
    return out + "}";
}

std::string applyDialect(std::string_view statement, SqlDialect dialect) {
    std::string out(statement);
    if (dialect != SqlDialect::Standard) return out;
    static constexpr std::string_view from = "REPLACE";
    static constexpr std::string_view to = "MERGE";
    // The search goes on behind the inserted word, five characters further, so each match is
    // replaced once: "REPLACE INTO t" becomes "MERGE INTO t".
    for (size_t pos = out.find(from); pos != std::string::npos; pos = out.find(from, pos + to.size()))
        out.replace(pos, from.size(), to);
    return out;
}

}  // namespace quelnet
