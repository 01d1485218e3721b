// `quelnet -check` as an operator runs it: the real executable against the
// private test server, through a private odbc.ini, with a real serial device
// (a pseudo-terminal) and real UDP ports. Each case breaks one thing of a
// good installation and expects its line and the exit code; no case changes
// a single row of the database.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "db/schema_tables.h"
#include "tests/db/test_db.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/test_paths.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A UDP socket on 0.0.0.0:port held by this test process.
class HeldUdpPort {
public:
    // SOCK_CLOEXEC keeps the descriptor out of the gateway process started later, so this test
    // alone holds the port and the pid in the expected line can be the test's own.
    explicit HeldUdpPort(int port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        // A constructor cannot use the fatal assertions, so the result is only kept here; the case
        // loop asserts bound() before it runs the check. A socket() that failed ends here too, as
        // bind() on -1 fails.
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Frees the port when the owning CheckSetup goes out of scope at the end of its round, so the
    // next case finds it free again.
    ~HeldUdpPort() { ::close(fd_); }
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

// What one run of the check differs in. The case loop makes a new one for each case, so nothing
// set here reaches the next. runCheck turns the ini fields into Quelnet.ini; `database` and
// `heldPort` are the loop's business and must be done before runCheck starts the process.
struct CheckSetup {
    std::string user;  // empty: the test account
    std::string dsn;
    std::string password;
    fs::perms iniMode = fs::perms::owner_read | fs::perms::owner_write;
    // Each line must bring its own newline: runCheck puts "[Debug]" directly after this text.
    std::string quelnetKeys;  // further "Key=Value\n" lines of [Quelnet]
    std::function<void(test::TestDatabase&)> database;  // changes the database before the run
    std::unique_ptr<HeldUdpPort> heldPort;
};

// A program directory, ODBC ini files and a database of its own for each test. The database's name
// doubles as the computer name, both in the rows SetUp writes and in the ini file of runCheck; the
// two must agree, or the gateway would look for the rows of another computer.
class InstallCheckProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("ODBCSYSINI");
        ::unsetenv("ODBCINI");
        // The copy lies in the directory where runCheck writes Quelnet.ini, so the test never
        // touches an ini file in the build directory.
        fs::copy_file(test::buildDir() + "/quelnet", dir.file("quelnet"));
        fs::permissions(dir.file("quelnet"), fs::perms::owner_all);
        const auto& s = db.server();
        // Two steps lead to the driver: odbc.ini names it for the DSN, and odbcinst.ini gives the
        // library for that name. runCheck hands both files to the process through its environment.
        test::writeFile(odbc.file("odbcinst.ini"), "[" + s.driver + "]\nDriver=" + s.driverPath + "\n");
        test::writeFile(odbc.file("odbc.ini"), "[" + s.dsn + "]\nDriver=" + s.driver + "\nSERVER=127.0.0.1\nPORT=" +
                                                   std::to_string(s.port) + "\n");

        // A real serial device for the serial LON gateway.
        char name[256] = {};
        // Both ends stay open until TearDown, as the device is usable only while the master
        // exists. The gateway gets nothing but the path of the slave end.
        ASSERT_EQ(::openpty(&ptyMaster, &ptySlave, name, nullptr, nullptr), 0);
        ptyPath = name;

        // A good installation: LAN and the serial LON gateway on, every parameter set present.
        lanPort = test::freeLoopbackPort(SOCK_DGRAM);
        // Already in SQL quotes, so it goes into the statements below as it is.
        const std::string me = "'" + db.name() + "'";
        // Communication = 1 stands for the serial LON gateway, whose device is set below. TC65 is
        // off, yet it gets its parameter row in the loop that follows like the other drivers.
        db.exec("INSERT INTO quelnet_param (Computer, LastDatabase, Communication, LanOn, LonOn, TC65On) VALUES (" + me +
                ", " + me + ", 1, 1, 1, 0)");
        for (const char* driver : {"GATEWAY", "RS232", "VLS", "LDV", "LAN", "TC65"})
            db.exec(std::string("INSERT INTO communication_param (Computer, Driver, Param_Name, Value) VALUES (") + me +
                    ", '" + driver + "', 'TlgTimeout', '3')");
        // Adds a single row and puts the value between quotes unescaped, so it suits only values
        // without a quote, such as the device path and the port numbers here.
        auto param = [&](const char* driver, const char* name, const std::string& value) {
            db.exec(std::string("INSERT INTO communication_param (Computer, Driver, Param_Name, Value) VALUES (") + me +
                    ", '" + driver + "', '" + name + "', '" + value + "')");
        };
        param("GATEWAY", "ComDevice", ptyPath);
        // The number is also kept in the member, because the case with the taken port must bind
        // exactly the port the gateway is told to use.
        param("LAN", "LanPort", std::to_string(lanPort));
        param("LAN", "LanPortEqor", std::to_string(test::freeLoopbackPort(SOCK_DGRAM)));
        param("LAN", "LanPortWum", std::to_string(test::freeLoopbackPort(SOCK_DGRAM)));
    }
    // Runs even when SetUp stopped at a fatal assertion; the descriptors are then still -1 and are
    // skipped.
    void TearDown() override {
        if (ptySlave >= 0) ::close(ptySlave);
        if (ptyMaster >= 0) ::close(ptyMaster);
    }

    // Row count and checksum of every table of the database.
    std::string tableState() {
        std::ostringstream state;
        // The fixed order of the tables makes two results comparable as plain text.
        for (const auto& row : db.query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                                        db.name() + "' ORDER BY TABLE_NAME")) {
            const std::string table = row[0].value_or("");
            state << table << " " << db.count("`" + table + "`") << " ";
            // The row count alone would miss a value changed in place; the checksum shows it. The
            // second column of the answer is the checksum, NULL if the server has none for the
            // table.
            for (const auto& sum : db.query("CHECKSUM TABLE `" + table + "`")) state << sum[1].value_or("NULL") << "\n";
        }
        return state.str();
    }

    // Writes the ini file anew, runs `quelnet -check` to its end and returns the exit code.
    // `output` receives both streams, one after the other, so a line is found whichever of them it
    // was printed to.
    int runCheck(const CheckSetup& setup, std::string& output) {
        test::writeFile(dir.file("Quelnet.ini"), "[Database]\nDsnName=" + setup.dsn + "\nlastDatabase=" + db.name() +
                                                     "\nDbUser=" + (setup.user.empty() ? db.server().user : setup.user) + "\nDbPassword=" + setup.password +
                                                     "\n[Quelnet]\nConsole=1\nComputerName=" + db.name() + "\n" +
                                                     setup.quelnetKeys + "[Debug]\n");
        // Set on each run, because the file stays between the cases: without this the mode 644 of
        // one case would still be there in the next.
        fs::permissions(dir.file("Quelnet.ini"), setup.iniMode);
        test::ChildProcess p({dir.file("quelnet"), "-check"},
                             {"ODBCSYSINI=" + odbc.path(), "ODBCINI=" + odbc.file("odbc.ini")});
        // A check that hangs gives -1 after the timeout, which matches neither of the expected
        // codes 0 and 1.
        const int code = p.waitExit(60s);
        output = p.output() + p.errors();
        return code;
    }

    test::TempDir dir, odbc;
    test::TestDatabase db;
    int ptyMaster = -1, ptySlave = -1;
    std::string ptyPath;
    int lanPort = 0;
};

// All cases share one database, and what a case does to it stays: a dropped column is missing in
// every later case. Only Communication is set back in each round. A case that expects exit code 0
// must therefore stand before the first one that damages the database for good; the failing ones
// look for their own line and tolerate others.
TEST_F(InstallCheckProcess, EachBrokenItemGivesItsLineAndTheExitCode) {
    const std::string password = db.server().password;
    const std::string dsn = db.server().dsn;
    const std::string ini = dir.file("Quelnet.ini");
    // Accounts belong to the whole server, not to this database; the process id keeps tests that
    // run at the same time apart.
    const std::string limitedUser = "qn_check_" + std::to_string(::getpid());
    // The same user name at two hosts is two accounts for the server, so each is dropped, created
    // and granted separately.
    for (const char* host : {"localhost", "%"}) db.exec("DROP USER IF EXISTS '" + limitedUser + "'@'" + host + "'");
    struct Case {
        const char* name;
        // Only fills the setup. Changes to the database go into `setup.database`, which the loop
        // calls after it has reset Communication; done here, an update of that column would be
        // overwritten.
        std::function<void(CheckSetup&)> prepare;
        std::string line;  // the beginning of the expected line
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"good installation", [](CheckSetup&) {}, "OK    tables: all ", 0},
        // A gateway of a standby pair: who serves is the server lock's holder, named by its mark in the row.
        {"standby pair served",
         [this](CheckSetup& s) {
             s.quelnetKeys = "StandbyFor=" + db.name() + "\n";
             s.database = [this](test::TestDatabase& d) {
                 // The row has to name the connection that really holds the lock, so the id is
                 // asked for on the same connection that calls GET_LOCK in the next statement.
                 const auto id = d.query("SELECT CONNECTION_ID()").at(0).at(0).value_or("");
                 // With a timeout of 0 the answer is 1 only if the lock was free at once. It
                 // belongs to the connection and so outlasts this case.
                 ASSERT_EQ(d.query("SELECT GET_LOCK('quelnet:" + db.name() + "', 0)").at(0).at(0).value_or(""), "1");
                 d.exec("INSERT INTO communication (Computer, START, LockConnection, ServedBy) VALUES ('" + db.name() +
                        "', '20261218050000', " + id + ", 'pc-a')");
             };
         },
         "OK    standby: for computer \"" + db.name() + "\" (this gateway \"" + db.name() + "\"): serving: \"pc-a\" on lock connection ", 0},
        {"wrong password", [](CheckSetup& s) { s.password = "not-" + s.password; },
         "FAIL  login: as \"" + db.server().user + "\" failed (SQLSTATE 28000", 1},
        {"missing DSN", [](CheckSetup& s) { s.dsn = "NO_SUCH_DSN"; },
         "FAIL  ODBC DSN: \"NO_SUCH_DSN\" is not defined in " + odbc.file("odbc.ini") + " or " + odbc.file("odbc.ini"), 1},
        {"INI mode 644",
         [](CheckSetup& s) { s.iniMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read; },
         "FAIL  INI file: " + ini + " has mode 644 and holds DbPassword: other users can read it; run chmod 600 " + ini, 1},
        {"LAN port taken", [this](CheckSetup& s) { s.heldPort = std::make_unique<HeldUdpPort>(lanPort); },
         "FAIL  UDP " + std::to_string(lanPort) + " (LAN Qor): in use by another program (pid " + std::to_string(::getpid()), 1},
        {"LON library with every export",
         [](CheckSetup& s) {
             s.quelnetKeys = "LdvLibrary=" + test::buildDir() + "/libQorLDV-sim.so\n";
             // Communication picks which LON connection is checked: 1 the serial gateway, 2 the
             // link server, 3 the library. Without the 3 the LdvLibrary key above would not be put
             // to the test.
             s.database = [](test::TestDatabase& d) { d.exec("UPDATE quelnet_param SET Communication = 3"); };
         },
         "OK    LON library: " + test::buildDir() + "/libQorLDV-sim.so loaded, all 9 exports present", 0},
        {"LON library without an export",
         [](CheckSetup& s) {
             s.quelnetKeys = "LdvLibrary=" + test::buildDir() + "/libQorLDV-sim-nopin.so\n";
             s.database = [](test::TestDatabase& d) { d.exec("UPDATE quelnet_param SET Communication = 3"); };
         },
         "FAIL  LON library: " + test::buildDir() + "/libQorLDV-sim-nopin.so lacks registerHandleServicePinCallback", 1},
        {"link server not reachable",
         [this](CheckSetup& s) {
             // The path lies in the test's own temporary directory, where nobody creates a socket.
             s.quelnetKeys = "VlsEndpoint=unix:" + dir.file("vls.sock") + "\n";
             s.database = [](test::TestDatabase& d) { d.exec("UPDATE quelnet_param SET Communication = 2"); };
         },
         "FAIL  link server: unix:" + dir.file("vls.sock") + " not reachable", 1},
        {"serial device missing",
         [](CheckSetup& s) {
             s.database = [](test::TestDatabase& d) {
                 d.exec("UPDATE communication_param SET Value = '/dev/quelnet-no-such-tty' WHERE Param_Name = 'ComDevice'");
             };
         },
         "FAIL  serial LON gateway: /dev/quelnet-no-such-tty does not exist", 1},
        {"missing table column",
         [](CheckSetup& s) { s.database = [](test::TestDatabase& d) { d.exec("ALTER TABLE status DROP COLUMN Telegramm"); }; },
         "FAIL  column status.Telegramm: missing: add it as schema/03_status.sql defines it", 1},
        {"plan column out of place",
         [](CheckSetup& s) {
             // Description moves from place 4 to place 1 and pushes the three columns before it
             // back by one. color goes from 3 to 4, which is why the expected line names it.
             s.database = [](test::TestDatabase& d) {
                 d.exec("ALTER TABLE vacationlist MODIFY Description VARCHAR(255) NULL FIRST");
             };
         },
         "FAIL  column vacationlist.Description: the gateway reads it as column 4 of SELECT * but column 4 is color", 1},
        {"account without DELETE",
         [&](CheckSetup& s) {
             // runCheck writes this user in place of the test account. The accounts below get the
             // test account's password, so `setup.password` stays right and the login succeeds.
             s.user = limitedUser;
             s.database = [&](test::TestDatabase& d) {
                 for (const char* host : {"localhost", "%"}) {
                     const std::string account = "'" + limitedUser + "'@'" + host + "'";
                     d.exec("CREATE USER " + account + " IDENTIFIED BY '" + password + "'");
                     // The login and the other checked work need these rights; DELETE is the one
                     // left out on purpose, so the expected line names it.
                     d.exec("GRANT SELECT, INSERT, UPDATE, INDEX ON `" + d.name() + "`.* TO " + account);
                 }
             };
         },
         "FAIL  grant DELETE: missing on send, e_send, send_wum, send_antwort, communication, status", 1},
        // The pair's columns are asked for only with `StandbyFor` set (the good installation above has them unused).
        {"standby pair without its columns",
         [this](CheckSetup& s) {
             s.quelnetKeys = "StandbyFor=" + db.name() + "\n";
             // Dropping one of the two columns is enough, as the expected line covers both. It
             // also spoils the table for the served pair above, which therefore has to come
             // earlier.
             s.database = [](test::TestDatabase& d) { d.exec("ALTER TABLE communication DROP COLUMN ServedBy"); };
         },
         "FAIL  standby: communication lacks LockConnection or ServedBy", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckSetup setup;
        setup.dsn = dsn;
        setup.password = password;
        c.prepare(setup);
        // Undoes the 2 or 3 of an earlier case. It stands between `prepare` and `setup.database`,
        // so that a case can still choose its own value.
        db.exec("UPDATE quelnet_param SET Communication = 1");
        if (setup.heldPort) {
            // If the port were not really held, the check would rightly find it free and the case
            // would fail for a misleading reason.
            ASSERT_TRUE(setup.heldPort->bound());
        }
        if (setup.database) setup.database(db);

        // Taken after the case's own changes, so a difference afterwards can only come from the
        // check.
        const std::string before = tableState();
        std::string output;
        EXPECT_EQ(runCheck(setup, output), c.exitCode) << output;
        EXPECT_EQ(tableState(), before) << "the check changed the database";

        std::istringstream lines(output);
        bool seen = false;
        for (std::string line; std::getline(lines, line);) {
            // rfind with position 0 compares the beginning of the line only; what follows, such as
            // a connection id, may vary.
            seen = seen || line.rfind(c.line, 0) == 0;
            // A good installation: every line OK (the adapters' port 30718 may be held by a parallel test).
            if (c.exitCode == 0) {
                EXPECT_TRUE(line.rfind("OK", 0) == 0 || line.rfind("WARN  UDP 30718", 0) == 0 || line == "check passed")
                    << line;
            }
        }
        EXPECT_TRUE(seen) << "expected a line beginning with: " << c.line << "\n" << output;
        // Holds for the wrong password as well: "not-" plus the password contains the password.
        EXPECT_EQ(output.find(password), std::string::npos) << "the password was printed";
        EXPECT_NE(output.find(c.exitCode == 0 ? "check passed" : "check failed"), std::string::npos) << output;
    }
    // Dropping the test database would not remove these accounts, so the test does it.
    for (const char* host : {"localhost", "%"}) db.exec("DROP USER IF EXISTS '" + limitedUser + "'@'" + host + "'");
}

// A database whose tables hold exactly the columns the gateway's statements
// use: no column only our schema files add, the named columns in another
// order, and the columns a SELECT * skips under other names. It passes.
TEST_F(InstallCheckProcess, DatabaseWithExactlyTheUsedColumnsPasses) {
    // Reduces each table to what the gateway needs, in one of two ways. Tables with `positions`
    // are read by column number, so their other columns are renamed and stay in place. In the rest
    // the other columns are dropped and the named ones turned round.
    for (const auto& table : gatewayUsedTables()) {
        const std::string name = table.name;
        // Ordered by position, so index i below is the column at place i + 1.
        const auto columns = db.query(
            "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, EXTRA FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
            db.name() + "' AND TABLE_NAME = '" + name + "' ORDER BY ORDINAL_POSITION");
        ASSERT_FALSE(columns.empty()) << name;
        // CHANGE and MODIFY replace the whole definition, so type, nullability and extra must be
        // repeated: "int", "NO" and "auto_increment" give "int NOT NULL auto_increment". Leaving
        // out the extra would take the automatic numbering from the column. A name the table lacks
        // is reported as a failure.
        auto definition = [&](const std::string& column) {
            for (const auto& c : columns)
                if (lowerName(c[0].value_or("")) == lowerName(column))
                    return c[1].value_or("") + (c[2].value_or("") == "NO" ? " NOT NULL " : " NULL ") + c[3].value_or("");
            ADD_FAILURE() << name << "." << column << " not in the schema";
            return std::string();
        };
        auto named = [&](const std::string& column) {
            return std::any_of(table.columns.begin(), table.columns.end(),
                               [&](const char* c) { return lowerName(c) == lowerName(column); });
        };
        if (!table.positions.empty()) {
            // Read by position: the columns between keep their places under other names.
            for (size_t i = 0; i < columns.size(); ++i) {
                const std::string column = columns[i][0].value_or("");
                const bool positional = std::any_of(table.positions.begin(), table.positions.end(), [&](const ColumnAt& p) {
                    return lowerName(p.column) == lowerName(column);
                });
                // Renaming one of these would remove a column the gateway does use, by its place
                // or by its name.
                if (positional || named(column)) continue;
                // CHANGE without FIRST or AFTER leaves the column where it is; the one at index 2
                // becomes spare3 and is still third.
                db.exec("ALTER TABLE `" + name + "` CHANGE `" + column + "` `spare" + std::to_string(i + 1) + "` " +
                        definition(column));
            }
            // The steps below drop and move columns, which would shift the places this table is
            // read by.
            continue;
        }
        for (const auto& c : columns)
            if (!named(c[0].value_or(""))) db.exec("ALTER TABLE `" + name + "` DROP COLUMN `" + c[0].value_or("") + "`");
        // The named columns in reverse order.
        for (const char* column : table.columns)
            db.exec("ALTER TABLE `" + name + "` MODIFY `" + column + "` " + definition(column) + " FIRST");
    }
    // A sample that the reduction really took place; on untouched tables the check would pass and
    // prove nothing.
    ASSERT_EQ(db.count("information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + db.name() +
                       "' AND TABLE_NAME = 'monitor' AND COLUMN_NAME = 'Created'"),
              0);

    CheckSetup setup;
    setup.dsn = db.server().dsn;
    setup.password = db.server().password;
    std::string output;
    EXPECT_EQ(runCheck(setup, output), 0) << output;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.rfind("OK", 0) == 0 || line.rfind("WARN  UDP 30718", 0) == 0 || line == "check passed") << line;
    // The loop above would accept an empty output; this asks for a line that must be there.
    EXPECT_NE(output.find("OK    grants: "), std::string::npos) << output;
}

// A server created without lower_case_table_names=1 (a server of its own):
// the check names it, and so does the gateway at start-up before the version
// message that would otherwise stand alone.
TEST(InstallCheckCaseSensitiveServer, CheckAndStartUpNameTheCause) {
    // The variable is set only while the private server is being created and is removed on both
    // ways out, so a server created later in this process is not affected by it.
    test::TempDir state, dir;
    ::setenv("QUELNET_DB_LOWER_CASE_TABLE_NAMES", "0", 1);
    std::unique_ptr<test::PrivateDbServer> server;
    try {
        server = std::make_unique<test::PrivateDbServer>(state.path() + "db");
    } catch (const std::exception& e) {
        ::unsetenv("QUELNET_DB_LOWER_CASE_TABLE_NAMES");
        // FAIL returns from the test, so `server` is never null below.
        FAIL() << e.what();
    }
    ::unsetenv("QUELNET_DB_LOWER_CASE_TABLE_NAMES");
    const test::DbServer& s = server->server();
    // Declared after the server and so destroyed before it, while the server still exists.
    test::TestDatabase db(s);
    // Makes sure the server really took the setting; with another value the lines expected below
    // would have no cause.
    ASSERT_EQ(db.scalar("SELECT @@lower_case_table_names"), "0");

    fs::copy_file(test::buildDir() + "/quelnet", dir.file("quelnet"));
    fs::permissions(dir.file("quelnet"), fs::perms::owner_all);
    test::writeFile(dir.file("Quelnet.ini"), "[Database]\nDsnName=" + s.dsn + "\nlastDatabase=" + db.name() +
                                                 "\nDbUser=" + s.user + "\nDbPassword=" + s.password +
                                                 "\n[Quelnet]\nConsole=1\nTimerswitch=0\n[Debug]\n");
    fs::permissions(dir.file("Quelnet.ini"), fs::perms::owner_read | fs::perms::owner_write);
    // This server comes with ini files for its own DSN, so the test writes none.
    const std::vector<std::string> env{"ODBCSYSINI=" + s.odbcSysIni, "ODBCINI=" + s.odbcIni};

    // Written with two dashes here and with one in runCheck, so both spellings are exercised.
    test::ChildProcess check({dir.file("quelnet"), "--check"}, env);
    EXPECT_EQ(check.waitExit(60s), 1) << check.output();
    EXPECT_NE(check.output().find("FAIL  lower_case_table_names: 0: the server compares table names by case"),
              std::string::npos)
        << check.output();
    // The version check suffers from the same cause, so its line appears beside the one that
    // explains it.
    EXPECT_NE(check.output().find("FAIL  schema version: dbVersion not read"), std::string::npos) << check.output();

    test::ChildProcess gateway({dir.file("quelnet")}, env);
    // Waits for the later of the two messages, so the cause must already be in the output when it
    // is read.
    ASSERT_TRUE(gateway.waitForOutput("Datenbanversion ist falsch", 30s)) << gateway.output();
    const std::string out = gateway.output();
    const size_t cause = out.find("vergleicht Tabellennamen mit Gross-/Kleinschreibung (lower_case_table_names=0)");
    EXPECT_NE(cause, std::string::npos) << out;
    // Compares places in the output: the cause has to come first. A missing cause fails here too,
    // as npos is the largest size_t.
    EXPECT_LT(cause, out.find("Datenbanversion ist falsch")) << out;
    // The gateway is ended by the child's destructor; its retries are another test's concern.
}

}  // namespace
}  // namespace quelnet
