// The real gateway executable against a server of its own that stops
// answering (SIGSTOP) and that restarts: the lost connection is reported
// (7125) within the read time-out, the gateway keeps its console, and the
// reconnect is reported (7124) once the server answers again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "base/log_file.h"
#include "base/settings.h"
#include "db/qor_db.h"
#include "tests/db/db_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

// Stops and continues the server process; a stopped server is always continued.
class Freezer {
public:
    explicit Freezer(std::string pidFile) : pidFile_(std::move(pidFile)) {}
    ~Freezer() { thaw(); }
    bool freeze() {
        pid_ = std::stoi(test::readFile(pidFile_));
        frozen_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0;
        return frozen_;
    }
    void thaw() {
        if (frozen_) ::kill(pid_, SIGCONT);
        frozen_ = false;
    }

private:
    std::string pidFile_;
    pid_t pid_ = 0;
    bool frozen_ = false;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
    return n;
}

TEST(FrozenServer, LostWithinTheTimeoutReconnectedVisiblyAndStillStoppable) {
    test::TempDir dir, state, program;
    test::useProgramDirectory(dir);
    test::OutputCapture capture;
    test::PrivateDbServer server(state.path() + "db");
    test::TestDatabase database(server.server());
    const auto& s = server.server();

    // This gateway's rows: LAN on free ports, a watchdog every second.
    database.useDriverSettings();
    setSetting("Quelnet", "ComputerName", "frozen-pc");
    database.exec("INSERT INTO quelnet_param (Computer, Communication, LanOn, WatchdogInterval, TimeDateInterval) "
                  "VALUES ('frozen-pc', 3, 1, 1000, 0)");
    {
        CQorDb setup;
        ASSERT_TRUE(setup.openConnection()) << capture.text();
        ASSERT_TRUE(setup.useDatabase(database.name()));
        ASSERT_TRUE(setup.ensureCommParams("LAN"));
    }
    for (const char* name : {"LanPort", "LanPortEqor", "LanPortWum"})
        database.exec("UPDATE communication_param SET Value = '" + std::to_string(test::freeLoopbackPort(SOCK_DGRAM)) +
                      "' WHERE Param_Name = '" + name + "'");
    database.exec("UPDATE communication_param SET Value = '0' WHERE Param_Name = 'TimeLive'");

    std::filesystem::copy_file(test::buildDir() + "/quelnet", program.file("quelnet"));
    std::filesystem::permissions(program.file("quelnet"), std::filesystem::perms::owner_all);
    test::writeFile(program.file("Quelnet.ini"), "[Database]\nDsnName=" + s.dsn + "\nlastDatabase=" + database.name() +
                                                     "\nDbUser=" + s.user + "\nDbPassword=" + s.password +
                                                     "\n[Quelnet]\nConsole=1\nTimerswitch=0\nComputerName=frozen-pc\n[Debug]\nDebugWatchdog=1\n");
    test::ChildProcess gateway({program.file("quelnet")}, {"ODBCSYSINI=" + s.odbcSysIni, "ODBCINI=" + s.odbcIni});
    ASSERT_TRUE(gateway.waitForOutput("Sende Thread wurde gestartet.", 30s)) << gateway.output();

    // Frozen: the statement in progress fails within the read time-out.
    Freezer freezer(state.path() + "db/mysqld.pid");
    ASSERT_TRUE(freezer.freeze());
    const auto frozenAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(gateway.waitForOutput("Database server is disconnected.", 40s)) << gateway.output();
    EXPECT_LT(std::chrono::steady_clock::now() - frozenAt, 35s);
    std::this_thread::sleep_for(6s);  // reconnect attempts against the frozen server end by themselves
    EXPECT_EQ(countOf(gateway.output(), "Database server reconnected."), 0u);
    freezer.thaw();
    ASSERT_TRUE(gateway.waitForOutput("Database server reconnected.", 30s)) << gateway.output();
    database.reconnect();
    // Traffic again: the reconnect line is in the monitor table.
    // (A statement still under way on the old login when the server woke may
    // fail once more and give one more lost/reconnected pair: at least one.)
    EXPECT_TRUE(eventually(
        [&] { return database.count("monitor WHERE text LIKE '%Database server reconnected.'") >= 1; }, 10s));
    // The send thread's rounds go on: watchdog writes follow the reconnect line.
    EXPECT_TRUE(eventually(
        [&] {
            const std::string out = gateway.output();
            const size_t back = out.rfind("Database server reconnected.");
            return back != std::string::npos &&
                   out.find("UPDATE communication SET Watchdog", back) != std::string::npos;
        },
        30s))
        << gateway.output();

    // A restart: 7125, then 7124.
    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(gateway.waitForCount("Database server is disconnected.", 2, 35s)) << gateway.output();
    ASSERT_TRUE(server.start());
    database.reconnect();
    ASSERT_TRUE(gateway.waitForCount("Database server reconnected.", 2, 35s)) << gateway.output();

    // Frozen again, the console still ends the gateway.
    ASSERT_TRUE(freezer.freeze());
    std::this_thread::sleep_for(1s);
    gateway.write("B");
    EXPECT_EQ(gateway.waitExit(60s), 0) << gateway.output();
    freezer.thaw();

    const std::string log = test::readFile(program.file(kLogFileName));
    const size_t lost = log.find("Database server is disconnected.");
    const size_t back = log.find("Database server reconnected.");
    ASSERT_NE(lost, std::string::npos) << log;
    ASSERT_NE(back, std::string::npos) << log;
    EXPECT_LT(lost, back);
    EXPECT_GE(countOf(log, "Database server reconnected."), 2u);
    EXPECT_EQ(log.find(s.password), std::string::npos);
}

}  // namespace
}  // namespace quelnet
