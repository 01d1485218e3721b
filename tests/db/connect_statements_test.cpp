// What a login runs and how texts reach the server: no SHOW or
// information_schema statement at connect, string literals right under both
// settings of NO_BACKSLASH_ESCAPES, the driver options of the INI, and a
// short password that never alters other log text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "base/log_file.h"
#include "base/settings.h"
#include "base/text_output.h"
#include "db/qor_db.h"
#include "gateway/quelnet_comm.h"
#include "tests/db/db_fixture.h"

namespace quelnet {
namespace {

class ConnectStatements : public test::DbTest {
protected:
    long globalStatus(const std::string& name) {
        const auto rows = database->query("SHOW GLOBAL STATUS LIKE '" + name + "'");
        return rows.empty() || !rows[0][1] ? -1 : std::stol(*rows[0][1]);
    }
    std::string logText() {
        logFile().flushLog();
        return test::readFile(dir.file(kLogFileName));
    }
};

TEST_F(ConnectStatements, NoSchemaStatementAndTheSameParameterMap) {
    const long showFields = globalStatus("Com_show_fields");
    ASSERT_GE(showFields, 0);
    QuelnetComm comm;
    EXPECT_EQ(comm.connect(), -1);  // no LAN channel object here; the start runs all the same
    EXPECT_TRUE(output->contains("Quelnet UID:")) << output->text();
    EXPECT_EQ(globalStatus("Com_show_fields"), showFields);

    // The map holds every column of the row, by the column's name, in any case.
    const std::string me = "'" + comm.db().computerName() + "'";
    const auto columns = database->query(
        "SELECT column_name FROM information_schema.columns WHERE table_schema = '" + database->name() +
        "' AND table_name = 'quelnet_param' ORDER BY ordinal_position");
    ASSERT_GT(columns.size(), 10u);
    for (const auto& c : columns) {
        if (*c[0] == "QLN_Version" || *c[0] == "UID") continue;  // written after the map was loaded
        const std::string value = database->scalar("SELECT COALESCE(`" + *c[0] + "`, '') FROM quelnet_param WHERE Computer = " + me);
        EXPECT_EQ(getParam(*c[0]), value.substr(0, 99)) << *c[0];
    }
    EXPECT_EQ(getParamInt("lanon"), 1);
    EXPECT_EQ(getParam("COMPUTER"), comm.db().computerName());

    CQorDb db;
    ASSERT_TRUE(db.openConnection());
    ASSERT_TRUE(db.useDatabase(database->name()));
    std::vector<std::pair<std::string, std::string>> values;
    ASSERT_TRUE(db.loadQuelnetParams(values));
    ASSERT_EQ(values.size(), columns.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i].first, *columns[i][0]);  // column order
    EXPECT_EQ(globalStatus("Com_show_fields"), showFields);
}

// A device text with a quote and a backslash is stored as given, whether the
// server reads backslashes as escapes or not (the mode is read at login).
TEST_F(ConnectStatements, TextsAreStoredAsGivenInBothSqlModes) {
    const std::string texts[] = {
        "it's a \\ text",
        "x\\', Antwort = 'injected",
        "end\\",
        "''\\\\''",
        std::string("line\nbreak\r\x1a\"q\""),
    };
    struct Mode {
        const char* options;
        bool backslashEscapes;
    };
    const Mode modes[] = {
        {"", true},
        {"INITSTMT={SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',NO_BACKSLASH_ESCAPES')}", false},
    };
    for (const auto& mode : modes) {
        setSetting("Database", "DriverOptions", mode.options);
        CQorDb db;
        ASSERT_TRUE(db.openConnection()) << output->text();
        ASSERT_TRUE(db.useDatabase(database->name()));
        EXPECT_EQ(db.backslashEscapes(), mode.backslashEscapes) << mode.options;
        for (const auto& text : texts) {
            database->exec("DELETE FROM send");
            ASSERT_TRUE(db.enqueueSend(text, text)) << mode.options << ": " << text << "\n" << output->text();
            const auto rows = database->query("SELECT Telegramm, Computer, Antwort FROM send");
            ASSERT_EQ(rows.size(), 1u) << text;
            EXPECT_EQ(rows[0][0], text) << mode.options;
            EXPECT_EQ(rows[0][1], text) << mode.options;
            EXPECT_EQ(rows[0][2], "empty") << mode.options;
        }
        // And a text read back through a WHERE clause finds its row.
        ScopedStatement st(db);
        SqlResult r = db.executeSelect(st.get(), "SELECT COUNT(*) FROM send WHERE Computer = " + db.quote(texts[4]));
        ASSERT_TRUE(r.fetch());
        EXPECT_EQ(r.getInt(1), 1) << mode.options;
    }
}

// A password of "01": telegram text in the log is left as it is, while the
// connection string line shows no password.
TEST_F(ConnectStatements, ShortPasswordNeverAltersLogText) {
    const std::string user = "qt_" + std::to_string(::getpid()) + "_short";
    database->exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY '01'");
    database->exec("GRANT ALL PRIVILEGES ON `" + database->name() + "`.* TO '" + user + "'@'%'");
    setSetting("Database", "DbUser", user);
    setSetting("Database", "DbPassword", "01");
    {
        CQorDb db;
        EXPECT_TRUE(db.openConnection()) << output->text();
        EXPECT_TRUE(db.useDatabase(database->name()));
        AddText("<- 10 02 01 01 4B 10 03 01");
        db.closeConnection();
    }
    database->exec("DROP USER '" + user + "'@'%'");
    const std::string log = logText();
    EXPECT_NE(log.find("<- 10 02 01 01 4B 10 03 01\n"), std::string::npos) << log;
    const size_t line = log.find("ODBC: DSN={" + database->server().dsn + "};UID={" + user + "};PWD=****;");
    ASSERT_NE(line, std::string::npos) << log;
    std::string odbcLine = log.substr(line, log.find('\n', line) - line);
    // The account name carries the process id, whose digits may hold "01" themselves.
    odbcLine.replace(odbcLine.find(user), user.size(), "<user>");
    EXPECT_EQ(odbcLine.find("01"), std::string::npos) << odbcLine;
    EXPECT_NE(odbcLine.find("READ_TIMEOUT=20;WRITE_TIMEOUT=20;"), std::string::npos) << odbcLine;
}

// Options of the INI are added to both login forms; one that sets a time-out
// replaces the built-in value.
TEST(ConnectionString, OptionsAndTimeouts) {
    LoginSettingsView dsn;
    dsn.dsn = "My;DSN";
    dsn.user = "gate";
    dsn.password = "p}w;";
    EXPECT_EQ(CQorDb::connectionString(dsn, 5),
              "DSN={My;DSN};UID={gate};PWD={p}}w;};CONN_TIMEOUT=5;READ_TIMEOUT=20;WRITE_TIMEOUT=20;");
    dsn.user.clear();
    dsn.password.clear();
    dsn.driverOptions = "read_timeout = 7;OPTIONS=2";
    EXPECT_EQ(CQorDb::connectionString(dsn, 15), "DSN={My;DSN};CONN_TIMEOUT=15;WRITE_TIMEOUT=20;read_timeout = 7;OPTIONS=2;");

    LoginSettingsView tls;
    tls.useTls = 1;
    tls.driver = "MariaDB";
    tls.server = "db";
    tls.port = 3306;
    tls.driverOptions = "CONN_TIMEOUT=3;";
    const std::string cs = CQorDb::connectionString(tls, 15);
    EXPECT_EQ(cs.rfind("DRIVER={MariaDB};SERVER={db};", 0), 0u) << cs;
    EXPECT_NE(cs.find(";SSLCA={};READ_TIMEOUT=20;WRITE_TIMEOUT=20;CONN_TIMEOUT=3;"), std::string::npos) << cs;
    EXPECT_EQ(cs.find("CONN_TIMEOUT=15"), std::string::npos) << cs;
}

}  // namespace
}  // namespace quelnet
