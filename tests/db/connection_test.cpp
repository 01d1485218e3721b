// The connection layer over the real driver: both login forms, the dialect
// substitution, statement execution, the result getters, and what reaches
// the monitor table.
#include <gtest/gtest.h>
#include <sqlext.h>
#include <unistd.h>

#include "base/log_file.h"
#include "base/settings.h"
#include "base/text_output.h"
#include "db/db_log.h"
#include "db/qor_db.h"
#include "platform/program_dir.h"
#include "tests/db/db_fixture.h"

namespace quelnet {
namespace {

using test::DbTest;

class Connection : public DbTest {
protected:
    // Report lines of the test go into the monitor table, as the gateway's do.
    void routeMonitorTo(CQorDb& db) {
        textOut().setMonitorSink([&db](std::string_view prefix, std::string_view text) {
            db.writeMonitor(std::string(prefix) + std::string(text));
        });
    }
    std::string logText() {
        logFile().flushLog();
        return test::readFile(dir.file(kLogFileName));
    }
};

TEST_F(Connection, DsnLoginWithTheAccountOrWithTheDsnsOwn) {
    CQorDb db;
    ASSERT_TRUE(db.openConnection()) << output->text();
    EXPECT_TRUE(db.isConnected());
    ASSERT_TRUE(db.useDatabase(database->name()));
    EXPECT_EQ(db.currentDatabase(), database->name());
    EXPECT_TRUE(db.execute("INSERT INTO dbversion (Version) VALUES ('9')"));
    EXPECT_EQ(database->count("dbversion"), 2);
    EXPECT_TRUE(db.closeConnection());
    EXPECT_FALSE(db.isConnected());

    // Empty account settings are passed as null: the DSN's own account logs in.
    setSetting("Database", "DbUser", "");
    setSetting("Database", "DbPassword", "");
    ASSERT_TRUE(db.openConnection()) << output->text();
    EXPECT_TRUE(db.useDatabase(database->name()));
}

TEST_F(Connection, FailedLoginIsLoggedWithoutThePassword) {
    setSetting("Database", "DbPassword", "Wrong-Secret-4711");
    CQorDb db;
    EXPECT_FALSE(db.openConnection());
    EXPECT_FALSE(db.isConnected());
    EXPECT_TRUE(output->contains("Fehler: SQLDriverConnect() fehlgeschlagen. SQLSTATE=28000, Fehlercode=1045, Meldung=")) << output->text();
    EXPECT_FALSE(output->contains("Wrong-Secret-4711"));
    EXPECT_EQ(logText().find("Wrong-Secret-4711"), std::string::npos);
    // Nothing is left allocated: a statement needs a connection.
    EXPECT_TRUE(db.getStatement() == SQL_NULL_HSTMT);
    EXPECT_TRUE(output->contains("Error: getStatement() hdbc == NULL"));
}

// While the server is away every statement of every thread would report the
// missing login; it is reported once, and the count when the login is back.
TEST_F(Connection, StatementsWithoutALoginAreReportedOncePerOutage) {
    CQorDb db;
    ASSERT_TRUE(db.openConnection()) << output->text();
    ASSERT_TRUE(db.useDatabase(database->name()));
    const std::string insert = "INSERT INTO dbversion (Version) VALUES ('9')";
    for (int outage = 1; outage <= 2; ++outage) {
        db.closeConnection();
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(db.execute(insert));
        EXPECT_EQ(output->countOf("Error: getStatement() hdbc == NULL\n"), static_cast<std::size_t>(outage));
        EXPECT_FALSE(output->contains("hstmt == NULL"));
        ASSERT_TRUE(db.reconnect(database->name())) << output->text();
        EXPECT_EQ(output->countOf("Error: getStatement() hdbc == NULL: 4 weitere Anweisungen ohne "
                                  "Datenbankverbindung nicht ausgeführt.\n"),
                  static_cast<std::size_t>(outage));
        EXPECT_TRUE(db.execute(insert));
    }
    EXPECT_EQ(database->count("dbversion"), 3);
}

TEST_F(Connection, DriverLoginWithBracedValues) {
    database->useDriverSettings();
    {
        CQorDb db;
        ASSERT_TRUE(db.openConnection()) << output->text();
        EXPECT_TRUE(output->contains("UseTls=1; PORT=" + std::to_string(database->server().port)));
        // The connection string names the database.
        EXPECT_TRUE(db.execute("SELECT Version FROM dbversion"));
    }
    // A password with ";", "}" and "=" still logs in.
    const std::string user = "qt_brace_" + std::to_string(::getpid());
    const std::string password = "p;w}d{x=y}";
    database->exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'p;w}d{x=y}'");
    database->exec("GRANT ALL ON `" + database->name() + "`.* TO '" + user + "'@'%'");
    setSetting("Database", "DbUser", user);
    setSetting("Database", "DbPassword", password);
    {
        CQorDb db;
        EXPECT_TRUE(db.openConnection()) << output->text();
        EXPECT_TRUE(db.useDatabase(database->name()));
    }
    database->exec("DROP USER '" + user + "'@'%'");
    EXPECT_FALSE(output->contains(password));
}

TEST_F(Connection, DialectSubstitution) {
    database->useDriverSettings();
    setSetting("Debug", "DbDebugSelect", "1");
    const std::string replace = "REPLACE INTO status_config ( Telegramm, AddressInt ) VALUES (' 01','1')";
    {
        setSetting("Database", "DbTyp", "1");
        CQorDb db;
        ASSERT_TRUE(db.openConnection());
        EXPECT_TRUE(db.useDatabase(database->name()));
        EXPECT_TRUE(output->contains("USE `" + database->name() + "`"));
        EXPECT_EQ(db.executeStatement(replace), SQL_SUCCESS);
        EXPECT_TRUE(output->contains(replace));
    }
    {
        setSetting("Database", "DbTyp", "2");
        CQorDb db;
        ASSERT_TRUE(db.openConnection());
        EXPECT_EQ(db.databaseType(), 2);
        // MariaDB knows neither form of the second dialect: both fail, as logged.
        EXPECT_FALSE(db.useDatabase(database->name()));
        EXPECT_TRUE(output->contains("Query: SET SCHEMA " + database->name()));
        EXPECT_NE(db.executeStatement(replace), SQL_SUCCESS);
        EXPECT_TRUE(output->contains("Query: MERGE INTO status_config ( Telegramm, AddressInt ) VALUES (' 01','1')"));
        // The word in lower case is left alone.
        EXPECT_EQ(db.executeStatement("replace into status_config ( Telegramm, AddressInt ) VALUES (' 02','2')"), SQL_SUCCESS);
    }
    EXPECT_EQ(database->count("status_config"), 2);
}

TEST_F(Connection, GettersOnNullTextsAndLongValues) {
    CQorDb db;
    ASSERT_TRUE(db.openConnection());
    ScopedStatement st(db);
    SqlResult r = db.executeSelect(st.get(),
                                   "SELECT NULL, 'F', 'f', 'T', '', REPEAT('a', 999), REPEAT('b', 1000), 42, -3.9, 12345678901, 2.5, "
                                   "CAST(NULL AS SIGNED), 77");
    ASSERT_TRUE(r.valid());
    ASSERT_TRUE(r.fetch());
    EXPECT_TRUE(r.getBool(1));    // NULL
    EXPECT_FALSE(r.getBool(2));   // "F"
    EXPECT_TRUE(r.getBool(3));    // "f"
    EXPECT_TRUE(r.getBool(4));    // "T"
    EXPECT_TRUE(r.getBool(5));    // empty
    EXPECT_EQ(r.getString(6), std::string(999, 'a'));
    EXPECT_EQ(r.getString(7), "");  // truncated: no partial text
    EXPECT_EQ(r.getInt(8), 42);
    EXPECT_EQ(r.getInt64(9), -3);   // toward zero
    EXPECT_EQ(r.getInt64(10), 12345678901LL);
    EXPECT_DOUBLE_EQ(r.getDouble(11), 2.5);
    EXPECT_EQ(r.getInt(12), 0);     // NULL
    EXPECT_EQ(r.getRowId(13), 77);
    EXPECT_FALSE(r.fetch());
    // The truncation is written to the log file only.
    EXPECT_FALSE(output->contains("01004"));
    EXPECT_NE(logText().find("SQL Error State:01004"), std::string::npos);

    SqlResult rows = db.executeSelect(st.get(), "SELECT 1 UNION SELECT 2 UNION SELECT 3");
    EXPECT_EQ(rows.getRowCount(), 3);
    SqlResult none;
    EXPECT_FALSE(none.fetch());
    EXPECT_EQ(none.getInt(1), 0);
    EXPECT_EQ(none.getString(1), "");
    EXPECT_FALSE(none.getBool(1));
}

TEST_F(Connection, DebugLinesOfResults) {
    setSetting("Debug", "DbDebugResult", "1");
    CQorDb db;
    ASSERT_TRUE(db.openConnection());
    ScopedStatement st(db);
    SqlResult r = db.executeSelect(st.get(), "SELECT 17, 'text', 255");
    ASSERT_TRUE(r.fetch());
    r.getInt(1);
    r.getString(2);
    r.getRowId(3);
    r.getString(2, true);
    EXPECT_TRUE(output->contains("Column=1: 17\n"));
    EXPECT_TRUE(output->contains("Column=2: text\n"));
    EXPECT_TRUE(output->contains("Column=3: ff\n"));
    EXPECT_TRUE(output->contains("Column=2: ****\n"));
}

TEST_F(Connection, StatementsOnFreshAndReusedHandles) {
    CQorDb db;
    ASSERT_TRUE(db.openConnection());
    ASSERT_TRUE(db.useDatabase(database->name()));
    EXPECT_EQ(db.executeQuery("SELECT 1", SQL_NULL_HSTMT), SQL_ERROR);
    EXPECT_TRUE(output->contains("executeQuery(): hstmt == NULL \n"));

    // A fresh handle has no cursor to close: no error for it.
    ScopedStatement st(db);
    EXPECT_EQ(db.executeQuery("UPDATE dbversion SET Version = Version", st.get()), SQL_SUCCESS);
    // A handle whose cursor was left open runs the next statement.
    SqlResult first = db.executeSelect(st.get(), "SELECT 1 UNION SELECT 2");
    ASSERT_TRUE(first.fetch());
    SqlResult second = db.executeSelect(st.get(), "SELECT 3");
    ASSERT_TRUE(second.fetch());
    EXPECT_EQ(second.getInt(1), 3);
    EXPECT_FALSE(output->contains("24000"));
    EXPECT_FALSE(output->contains("SQL Error"));

    // An ordinary error is reported and leaves the connection alone.
    EXPECT_FALSE(db.executeUpdate("UPDATE no_such_table SET x = 1"));
    EXPECT_TRUE(output->contains("executeQuery().SQLExecDirect()"));
    EXPECT_TRUE(output->contains("Query: UPDATE no_such_table SET x = 1"));
    EXPECT_TRUE(output->contains("executeUpdate(): nReturn= -1"));
    EXPECT_TRUE(output->contains("SQL Error State:42S02, Native Error Code: 47A"));
    EXPECT_TRUE(db.isConnected());
}

TEST_F(Connection, DatabaseNameIsAnIdentifierNotSql) {
    CQorDb db;
    ASSERT_TRUE(db.openConnection());
    EXPECT_FALSE(db.useDatabase("x`; DROP DATABASE `" + database->name() + "`; -- "));
    EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = '" + database->name() + "'"), "1");
}

TEST_F(Connection, MonitorRowsAreEscapedAndNeverWrittenFromInsideAStatement) {
    CQorDb db;
    ASSERT_TRUE(db.openConnection());
    ASSERT_TRUE(db.useDatabase(database->name()));
    routeMonitorTo(db);

    const std::string text = "it's a \\ test 'x' -- Tür";
    AddText(text);
    const auto rows = database->query("SELECT Computer, text FROM monitor");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], db.computerName());
    ASSERT_TRUE(rows[0][1]);
    EXPECT_EQ(rows[0][1]->substr(rows[0][1]->size() - text.size()), text);
    EXPECT_EQ(rows[0][1]->rfind("-- ", 0), 0u);  // with the time stamp of the line

    // A line written while this thread holds the statement lock goes to the
    // console only; lines of the database layer wait until the lock is left,
    // so a monitor row never lands between INSERT and LAST_INSERT_ID().
    int id = 0;
    {
        auto lock = db.lockStatements();
        db.executeStatement("INSERT INTO Send (Telegramm) VALUES(NULL)");
        AddText("inside the lock");
        dblog::line("held back");
        EXPECT_FALSE(output->contains("held back"));
        ScopedStatement st(db);
        SqlResult r = db.executeSelect(st.get(), "SELECT LAST_INSERT_ID()");
        ASSERT_TRUE(r.fetch());
        id = r.getRowId(1);
    }
    EXPECT_EQ(std::to_string(id), database->scalar("SELECT MAX(LFNr) FROM send"));
    EXPECT_TRUE(output->contains("inside the lock"));
    EXPECT_TRUE(output->contains("held back"));
    EXPECT_EQ(database->count("monitor WHERE text LIKE '%inside the lock'"), 0);
    EXPECT_EQ(database->count("monitor WHERE text LIKE '%held back'"), 1);

    // Error lines of a failing statement reach the monitor table after it.
    db.executeStatement("SELECT * FROM no_such_table");
    EXPECT_EQ(database->count("monitor WHERE text LIKE '%SQL Error State:42S02%'"), 1);
}

TEST_F(Connection, AFailingMonitorInsertDoesNotFeedItself) {
    CQorDb db;
    ASSERT_TRUE(db.openConnection());
    ASSERT_TRUE(db.useDatabase(database->name()));
    routeMonitorTo(db);
    setParam("MaxMonitorLength", "100");
    database->exec("DROP TABLE monitor");
    AddText("one line");
    // The insert and the trim select fail once each; their error lines do not insert again.
    EXPECT_EQ(output->countOf("executeQuery().SQLExecDirect()"), 2u) << output->text();
    EXPECT_EQ(output->countOf(" one line\n"), 1u);
    EXPECT_TRUE(db.isConnected());
}

TEST_F(Connection, ComputerNameIsTheHostNameUnlessSet) {
    {
        CQorDb db;
        EXPECT_EQ(db.computerName(), hostName());
        EXPECT_EQ(getSetting("Computer"), hostName());
    }
    const std::string longName = "gateway-" + std::string(40, 'x');
    setSetting("Quelnet", "ComputerName", longName);
    CQorDb db;
    EXPECT_EQ(db.computerName(), longName);  // no cut at 16 characters
    EXPECT_EQ(getSetting("Computer"), longName);
}

}  // namespace
}  // namespace quelnet
