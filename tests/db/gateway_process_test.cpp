// The real gateway executable against the private test server: it logs in
// through a DSN of a private odbc.ini, registers itself and writes its rows;
// against a port where nothing listens it reports "DB fehler" and retries.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <thread>

#include "base/log_file.h"
#include "platform/program_dir.h"
#include "tests/db/test_db.h"
#include "tests/support/child_process.h"
#include "tests/support/connection_counter.h"
#include "tests/support/free_port.h"
#include "tests/support/test_paths.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

class GatewayProcessDb : public ::testing::Test {
protected:
    void SetUp() override {
        // The gateway gets the ini files of this test, not those of the test process.
        ::unsetenv("ODBCSYSINI");
        ::unsetenv("ODBCINI");
        std::filesystem::copy_file(test::buildDir() + "/quelnet", dir.file("quelnet"));
        std::filesystem::permissions(dir.file("quelnet"), std::filesystem::perms::owner_all);
    }
    void writeIni(const std::string& dsn, const std::string& database) {
        const auto& s = database_.server();
        test::writeFile(dir.file("Quelnet.ini"), "[Database]\nDsnName=" + dsn + "\nlastDatabase=" + database +
                                                     "\nDbUser=" + s.user + "\nDbPassword=" + s.password +
                                                     "\n[Quelnet]\nConsole=1\n[Debug]\n");
        std::filesystem::permissions(dir.file("Quelnet.ini"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // The private ini files of the process: the test server's DSN and one for a closed port.
    std::vector<std::string> odbcEnvironment() {
        const auto& s = database_.server();
        test::writeFile(odbc.file("odbcinst.ini"), "[" + s.driver + "]\nDriver=" + s.driverPath + "\n");
        closedPort = test::freeLoopbackPort(SOCK_STREAM);
        test::writeFile(odbc.file("odbc.ini"), "[" + s.dsn + "]\nDriver=" + s.driver + "\nSERVER=127.0.0.1\nPORT=" +
                                                   std::to_string(s.port) + "\nCHARSET=utf8mb4\n[QUELNET_DOWN]\nDriver=" +
                                                   s.driver + "\nSERVER=127.0.0.1\nPORT=" + std::to_string(closedPort) + "\n");
        return {"ODBCSYSINI=" + odbc.path(), "ODBCINI=" + odbc.file("odbc.ini")};
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return condition();
    }

    test::TempDir dir, odbc;
    int closedPort = 0;  // of the DSN QUELNET_DOWN
    test::TestDatabase database_;
};

TEST_F(GatewayProcessDb, ConnectsRegistersAndStops) {
    writeIni(database_.server().dsn, database_.name());
    test::ChildProcess p({dir.file("quelnet")}, odbcEnvironment());
    const std::string connected =
        "Datenbankserver ist verbunden. (DSN= " + database_.server().dsn + "; Qor-Datenbank=" + database_.name() + ") ";
    ASSERT_TRUE(p.waitForOutput(connected, 20s)) << p.output() << p.errors();

    const std::string me = "'" + hostName() + "'";
    ASSERT_TRUE(waitFor([&] { return database_.count("communication WHERE Computer = " + me) == 1; }, 10s)) << p.output();
    EXPECT_EQ(database_.scalar("SELECT CONCAT(LastDatabase, '|', QLN_Version) FROM quelnet_param WHERE Computer = " + me),
              database_.name() + "|5.0.053.0");
    EXPECT_EQ(database_.count("communication_param WHERE Computer = " + me + " AND Driver = 'LAN'"), 19);
    EXPECT_EQ(database_.count("communication_param WHERE Computer = " + me), 81);
    EXPECT_EQ(database_.count("monitor WHERE text LIKE '%Quelnet UID: 00 00 00 01'"), 1);
    EXPECT_FALSE(p.output().find("DB fehler") != std::string::npos) << p.output();

    p.write("B");
    EXPECT_EQ(p.waitExit(15s), 0);
    EXPECT_NE(database_.scalar("SELECT STOP FROM communication WHERE Computer = " + me), "");
    const std::string log = test::readFile(dir.file(kLogFileName));
    EXPECT_NE(log.find(connected), std::string::npos);
    EXPECT_EQ(log.find(database_.server().password), std::string::npos);
    EXPECT_EQ(p.output().find(database_.server().password), std::string::npos);
}

TEST_F(GatewayProcessDb, ServerNotReachableRetriesOnce) {
    writeIni("QUELNET_DOWN", database_.name());
    const auto environment = odbcEnvironment();
    // Something that takes the connection and hangs up at once: every attempt is counted.
    test::ConnectionCounter server(closedPort);
    ASSERT_TRUE(server.listening());
    test::ChildProcess p({dir.file("quelnet")}, environment);
    ASSERT_TRUE(p.waitForOutput("DB fehler", 20s)) << p.output();
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.waitForCount("DB fehler", 2, 20s)) << p.output();
    EXPECT_GE(std::chrono::steady_clock::now() - first, 1500ms);
    EXPECT_NE(p.output().find("Fehler: SQLDriverConnect() fehlgeschlagen. SQLSTATE="), std::string::npos) << p.output();
    // The console retries once, then no more: nothing in more than the retry pause.
    p.waitForOutput("no such line", 2500ms);  // reads the output meanwhile
    EXPECT_EQ(server.count(), 2);
    EXPECT_EQ(count(p.output(), "DB fehler"), 2u);
    EXPECT_EQ(p.waitExit(10ms), -1);  // still running
    // The key C connects once more.
    p.write("C");
    ASSERT_TRUE(p.waitForCount("DB fehler", 3, 20s)) << p.output();
    EXPECT_EQ(server.count(), 3);
    p.write("B");
    EXPECT_EQ(p.waitExit(15s), 0);
    EXPECT_EQ(server.count(), 3);
    EXPECT_EQ(database_.count("quelnet_param"), 0);
}

}  // namespace
}  // namespace quelnet
