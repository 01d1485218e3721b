// Statement-text building: escaping, identifiers, connection-string values,
// the dialect substitution and device address texts.
#include <gtest/gtest.h>

#include "db/device_registry.h"
#include "db/sql_text.h"

namespace quelnet {
namespace {

// Compares the text helpers with exact expected strings; no test here needs a connection. The
// dialect decides the quoting: MySql, the default, escapes with backslashes and backticks, while
// Standard doubles quotes. dialectOf turns a number into a dialect, which applyDialect uses on a
// finished statement.
TEST(SqlText, EscapesEveryCharacterThatEndsOrBendsALiteral) {
    EXPECT_EQ(sqlEscape("plain"), "plain");
    EXPECT_EQ(sqlEscape("it's"), "it\\'s");
    EXPECT_EQ(sqlEscape("a\\b"), "a\\\\b");
    // The length 5 is needed: without it the string would end at the nul character.
    EXPECT_EQ(sqlEscape(std::string("nul\0x", 5)), "nul\\0x");
    EXPECT_EQ(sqlEscape("l1\nl2\r\x1a\""), "l1\\nl2\\r\\Z\\\"");
    EXPECT_EQ(sqlQuote("x' OR '1'='1"), "'x\\' OR \\'1\\'=\\'1'");
    // The standard dialect has no backslash escapes: quotes are doubled.
    EXPECT_EQ(sqlQuote("it's a\\b", SqlDialect::Standard), "'it''s a\\b'");
}

TEST(SqlText, QuotesIdentifiers) {
    EXPECT_EQ(sqlIdentifier("quelnet"), "`quelnet`");
    EXPECT_EQ(sqlIdentifier("a`b"), "`a``b`");
    EXPECT_EQ(sqlIdentifier("db1", SqlDialect::Standard), "db1");
    // Standard leaves a plain name bare and quotes one with a blank or quote in it.
    EXPECT_EQ(sqlIdentifier("my db\"", SqlDialect::Standard), "\"my db\"\"\"");
}

TEST(SqlText, BracesConnectionStringValues) {
    EXPECT_EQ(odbcBraceValue(""), "{}");
    // Only the closing brace is doubled, as it alone would end the value.
    EXPECT_EQ(odbcBraceValue("p;w}d{=x"), "{p;w}}d{=x}");
}

TEST(SqlText, DialectTwoTurnsReplaceIntoMerge) {
    const std::string statement = "REPLACE INTO status_config ( Telegramm, AddressInt ) VALUES (' 01','1')";
    EXPECT_EQ(applyDialect(statement, dialectOf(1)), statement);
    EXPECT_EQ(applyDialect(statement, dialectOf(2)), "MERGE INTO status_config ( Telegramm, AddressInt ) VALUES (' 01','1')");
    // Case counts and quotes do not: the lower-case keyword stays, the word inside the literal
    // changes.
    EXPECT_EQ(applyDialect("replace into t VALUES ('REPLACE')", dialectOf(2)), "replace into t VALUES ('MERGE')");
    EXPECT_EQ(dialectOf(0), SqlDialect::MySql);
}

TEST(DeviceAddressText, IsTheNumberMinusOneAsTwoBytes) {
    EXPECT_EQ(deviceAddressTextOf(1), " 00 00");
    EXPECT_EQ(deviceAddressTextOf(256), " 00 FF");
    EXPECT_EQ(deviceAddressTextOf(257), " 01 00");
    // The highest number with a text: 0xFFFE - 1 = 0xFFFD.
    EXPECT_EQ(deviceAddressTextOf(0xFFFE), " FF FD");
    EXPECT_EQ(deviceAddressTextOf(0xFFFF), "");
    EXPECT_EQ(deviceAddressTextOf(0), "");
    EXPECT_EQ(deviceAddressTextOf(-3), "");
}

}  // namespace
}  // namespace quelnet
