#pragma once
// Building statement texts safely: every value that comes from outside the
// gateway (device texts, addresses, telephone numbers, names read from other
// tables or given on the command line) goes through these functions.
#include <string>
#include <string_view>

namespace quelnet {

// The two SQL dialects of the setting `DbTyp`: 2 is the MERGE/SET SCHEMA
// server, every other value MySQL/MariaDB.
enum class SqlDialect { MySql, Standard };

SqlDialect dialectOf(int dbType);

// The text escaped for the inside of a single-quoted SQL string literal.
// MySQL with backslash escapes (the default sql_mode): quote, double quote,
// backslash, NUL, line ends and Ctrl-Z are escaped with a backslash. MySQL
// with NO_BACKSLASH_ESCAPES (`backslashEscapes` false) and standard SQL: the
// quote is doubled and every other character stands for itself.
std::string sqlEscape(std::string_view text, SqlDialect dialect = SqlDialect::MySql, bool backslashEscapes = true);
// The text as a complete single-quoted literal: "'" + sqlEscape(text) + "'".
std::string sqlQuote(std::string_view text, SqlDialect dialect = SqlDialect::MySql, bool backslashEscapes = true);
// An identifier (database, table or column name). MySQL: in backquotes with
// inner backquotes doubled; standard SQL: plain names ([A-Za-z0-9_$]) stay as
// they are (so the server's case folding still applies), others are put in
// double quotes.
std::string sqlIdentifier(std::string_view name, SqlDialect dialect = SqlDialect::MySql);

// A value for an ODBC connection string: in braces with "}" doubled, so that
// ";", "=" and "}" inside it keep their meaning as data.
std::string odbcBraceValue(std::string_view value);

// The statement as the server of the dialect runs it: with the standard
// dialect every "REPLACE" (case-sensitive) becomes "MERGE".
std::string applyDialect(std::string_view statement, SqlDialect dialect);

}  // namespace quelnet
