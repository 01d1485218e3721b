// Classification and log texts of the driver's diagnostic records.
#include <gtest/gtest.h>

#include "db/sql_diag.h"

namespace quelnet {
namespace {

TEST(SqlDiag, LostConnectionClassification) {
    struct Case {
        const char* state;
        long native;
        bool lost;
    };
    const Case cases[] = {
        {"08S01", 2013, true},   // server went away during a statement
        {"08s01", 0, true},      // compared without regard to case
        {" 08S01", 0, true},     // and blanks
        {"08003", 0, true},      // statement on a connection that is gone
        {"HYT01", 0, true},      // connection time-out
        {"90121", 0, true},      // database closed (second dialect's server)
        {"90098", 0, true},
        {"HY000", 2013, true},   // lost connection during query
        {"HY000", 2006, true},   // server has gone away
        {"HY000", 2003, true},   // cannot connect
        {"HY000", 2002, true},   // cannot connect (server down)
        {"HY000", 2055, true},   // lost connection, system error
        {"HY000", 5014, true},   // idle connection dropped by the server
        {"S1000", 2013, true},   // the ODBC 2 spelling
        {"hy000", 2006, true},
        {"HY000", 1205, false},  // lock wait time-out: the link is fine
        {"HY000", 0, false},
        {"42S02", 1146, false},  // no such table
        {"28000", 1045, false},  // access denied
        {"01004", 0, false},     // truncation
    };
    for (const auto& c : cases) EXPECT_EQ(isLostConnection(c.state, c.native), c.lost) << c.state << "/" << c.native;
}

TEST(SqlDiag, DamagedTableAsksForTheRepairOnce) {
    EXPECT_TRUE(isDamagedTable("S0002", 1016));
    EXPECT_TRUE(isDamagedTable("42s02", 1016));
    EXPECT_FALSE(isDamagedTable("S0002", 1146));
    const auto report = collectDiagnostics({{"S0002", 1016, "cannot open Monitor"}, {"S0002", 1016, "cannot open Historie"}},
                                           DiagEnd::NoData, true);
    EXPECT_TRUE(report.repair);
    EXPECT_FALSE(report.lost);
    ASSERT_EQ(report.texts.size(), 1u);
    // Without classification (the result reader's own logging) nothing is repaired.
    EXPECT_FALSE(collectDiagnostics({{"S0002", 1016, "x"}}, DiagEnd::NoData, false).repair);
}

TEST(SqlDiag, FormatsRecordsOneTextPerLineWithHexCode) {
    const auto report = collectDiagnostics({{"42S02", 1146, "Table 't' doesn't exist"}, {"01000", -1, "note"}}, DiagEnd::NoData, true);
    ASSERT_EQ(report.texts.size(), 1u);
    EXPECT_EQ(report.texts[0],
              "SQL Error State:42S02, Native Error Code: 47A, ODBC Error: Table 't' doesn't exist\n"
              "SQL Error State:01000, Native Error Code: FFFFFFFF, ODBC Error: note");
}

TEST(SqlDiag, LostConnectionDropsTheCollectedText) {
    const auto report = collectDiagnostics({{"01000", 1, "first"}, {"08S01", 2013, "Lost connection"}}, DiagEnd::NoData, true);
    EXPECT_TRUE(report.lost);
    EXPECT_TRUE(report.texts.empty());
    // The result reader does not classify: the record is an ordinary line.
    const auto plain = collectDiagnostics({{"08S01", 2013, "Lost connection"}}, DiagEnd::NoData, false);
    EXPECT_FALSE(plain.lost);
    ASSERT_EQ(plain.texts.size(), 1u);
    EXPECT_NE(plain.texts[0].find("08S01"), std::string::npos);
}

TEST(SqlDiag, EndOfReadingAndLongTexts) {
    EXPECT_EQ(collectDiagnostics({}, DiagEnd::InvalidHandle, true).texts, std::vector<std::string>{"SQL_INVALID_HANDLE"});
    EXPECT_EQ(collectDiagnostics({}, DiagEnd::Error, true).texts, std::vector<std::string>{"SQL_ERROR"});
    EXPECT_EQ(collectDiagnostics({}, DiagEnd::NoData, true).texts, std::vector<std::string>{""});

    // Texts stay below 1515 characters: a record that would pass it starts a new text.
    const std::string long500(480, 'm');
    std::vector<DiagRecord> records(5, DiagRecord{"HY000", 1, long500});
    const auto report = collectDiagnostics(records, DiagEnd::NoData, true);
    ASSERT_EQ(report.texts.size(), 3u);  // two, two and one record
    for (const auto& t : report.texts) EXPECT_LT(t.size(), kDiagTextLimit);

    // A record with native code -1017 is not added: the text so far is
    // written and the next one starts with the record added last.
    const auto split = collectDiagnostics({{"A", 1, "one"}, {"B", -1017, "skip"}, {"C", 3, "three"}}, DiagEnd::NoData, true);
    ASSERT_EQ(split.texts.size(), 2u);
    EXPECT_EQ(split.texts[0], "SQL Error State:A, Native Error Code: 1, ODBC Error: one");
    EXPECT_EQ(split.texts[1],
              "SQL Error State:A, Native Error Code: 1, ODBC Error: one\nSQL Error State:C, Native Error Code: 3, ODBC Error: three");
}

}  // namespace
}  // namespace quelnet
