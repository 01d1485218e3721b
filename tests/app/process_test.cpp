// Runs the real gateway executable in a private program directory.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "base/log_file.h"
#include "tests/support/child_process.h"
#include "tests/support/test_paths.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

class GatewayProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(test::buildDir() + "/quelnet", dir.file("quelnet"));
        std::filesystem::permissions(dir.file("quelnet"), std::filesystem::perms::owner_all);
    }
    std::unique_ptr<test::ChildProcess> start() {
        // No DSN of the test server is reachable from here: the database is unavailable.
        return std::make_unique<test::ChildProcess>(std::vector<std::string>{dir.file("quelnet")},
                                                    std::vector<std::string>{"ODBCINI=" + dir.file("none.ini"),
                                                                             "ODBCSYSINI=" + dir.path()});
    }
    void expectStartAndStop(test::ChildProcess& p) {
        const std::string stamp = R"(-- \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} )";
        // The database layer's own failure lines may come before "DB fehler".
        const std::regex banner(stamp + std::string(79, '-') + "\n" + stamp + "Servicename:Quelnet 5\\.0\\.xxx\n" + stamp +
                                "Quelnet: V5\\.0\\.053\\.0\n(?:" + stamp + "[^\n]*\n)*?" + stamp + "DB fehler\n");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(p.output(), m, banner)) << p.output();
        const std::string log = test::readFile(dir.file(kLogFileName));
        EXPECT_TRUE(std::regex_search(log, banner)) << log;
        EXPECT_NE(log.find("----\n"), std::string::npos);
        EXPECT_EQ(std::filesystem::file_size(dir.file(kPositionFileName)), 8u);
        EXPECT_FALSE(std::filesystem::exists(dir.file("Quelnet.ini")));
    }
    // The "----" lines in the log: one per disconnect.
    size_t endMarks() {
        std::istringstream lines(test::readFile(dir.file(kLogFileName)));
        size_t n = 0;
        for (std::string line; std::getline(lines, line);)
            if (line == "----") ++n;
        return n;
    }
    bool waitForEndMarks(size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (endMarks() < n) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    test::TempDir dir;
};

TEST_F(GatewayProcess, ConsoleModeWithoutIniEndsOnKeyB) {
    auto p = start();
    // The console retries a failed connect once after 2000 ms, and then no more.
    ASSERT_TRUE(p->waitForOutput("DB fehler", 15s)) << p->output();
    const auto firstFailure = std::chrono::steady_clock::now();
    ASSERT_TRUE(p->waitForCount("DB fehler", 2, 15s)) << p->output();
    EXPECT_GE(std::chrono::steady_clock::now() - firstFailure, 1500ms);
    p->waitForOutput("no such line", 2500ms);  // reads the output for longer than the retry pause
    EXPECT_EQ(count(p->output(), "DB fehler"), 2u);
    EXPECT_EQ(endMarks(), 0u);

    // Lower case and unknown keys are ignored. D disconnects, which on a
    // gateway that never connected writes only the end mark to the log.
    p->write("xbcD");
    ASSERT_TRUE(waitForEndMarks(1)) << test::readFile(dir.file(kLogFileName));
    // The program still runs: C connects once more (and fails as before), and
    // the next D shows that every key before it was read.
    p->write("CD");
    ASSERT_TRUE(waitForEndMarks(2)) << test::readFile(dir.file(kLogFileName));
    ASSERT_TRUE(p->waitForCount("DB fehler", 3, 5s)) << p->output();
    p->waitForOutput("no such line", 200ms);
    EXPECT_EQ(count(p->output(), "DB fehler"), 3u) << p->output();  // C connected, c did not
    EXPECT_EQ(p->waitExit(10ms), -1);

    p->write("B");
    EXPECT_EQ(p->waitExit(15s), 0);
    expectStartAndStop(*p);
    EXPECT_EQ(endMarks(), 3u);  // D, D and the end of the program
}

TEST_F(GatewayProcess, EndsCleanlyOnSigterm) {
    auto p = start();
    ASSERT_TRUE(p->waitForOutput("DB fehler", 15s));
    p->signal(SIGTERM);
    EXPECT_EQ(p->waitExit(15s), 0);
    expectStartAndStop(*p);
}

// The settings directory and the log directory: a switch names each, else
// an environment variable, else the program directory. The switches win over
// the variables; the program directory stays empty.
TEST_F(GatewayProcess, ReadsItsIniAndWritesItsLogWhereTheSwitchesOrVariablesSay) {
    test::TempDir conf, logs, envConf, envLogs;
    test::writeFile(conf.file("Quelnet.ini"), "[Quelnet]\nserviceName=Switched\n");
    test::writeFile(envConf.file("Quelnet.ini"), "[Quelnet]\nserviceName=FromEnvironment\n");
    const std::vector<std::string> env{"ODBCINI=" + dir.file("none.ini"), "ODBCSYSINI=" + dir.path(),
                                       "QUELNET_CONFIG_DIR=" + envConf.path(), "QUELNET_LOG_DIR=" + envLogs.path()};
    struct Case {
        std::vector<std::string> switches;
        const test::TempDir& logDir;
        const char* serviceName;
    };
    const std::vector<Case> cases{
        {{"--config-dir=" + conf.path(), "--log-dir=" + logs.path()}, logs, "Switched"},
        {{}, envLogs, "FromEnvironment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serviceName);
        std::vector<std::string> argv{dir.file("quelnet")};
        argv.insert(argv.end(), c.switches.begin(), c.switches.end());
        test::ChildProcess p(argv, env);
        ASSERT_TRUE(p.waitForOutput("DB fehler", 15s)) << p.output();
        EXPECT_NE(p.output().find(std::string("Servicename:") + c.serviceName + "\n"), std::string::npos) << p.output();
        p.signal(SIGTERM);
        EXPECT_EQ(p.waitExit(15s), 0);
        const std::string log = test::readFile(c.logDir.file(kLogFileName));
        EXPECT_NE(log.find(std::string("Servicename:") + c.serviceName + "\n"), std::string::npos) << log;
        EXPECT_EQ(std::filesystem::file_size(c.logDir.file(kPositionFileName)), 8u);
        EXPECT_FALSE(std::filesystem::exists(dir.file(kLogFileName)));
        EXPECT_FALSE(std::filesystem::exists(dir.file(kPositionFileName)));
    }
}

TEST_F(GatewayProcess, EndOfInputIsNotAKey) {
    auto p = start();
    p->closeStdin();
    ASSERT_TRUE(p->waitForOutput("DB fehler", 15s));
    EXPECT_EQ(p->waitExit(3s), -1);  // still running
    p->signal(SIGINT);
    EXPECT_EQ(p->waitExit(15s), 0);
}

}  // namespace
}  // namespace quelnet
