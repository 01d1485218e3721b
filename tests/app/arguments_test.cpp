/*
 * Checks how command-line arguments become settings, how console mode is chosen and how the
 * settings and log directories are resolved. The table-driven test goes through a real ini file:
 * it loads the settings from a temporary directory, applies the arguments, then compares both the
 * settings in memory and the rewritten file. Settings are shared by the whole process, so the
 * tests that use them clear them first and then set what they need. Directory resolution receives
 * its environment as a function, so its cases leave the real environment alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/directories.h"
#include "app/entry.h"
#include "base/log_file.h"
#include "base/settings.h"
#include "tests/support/test_paths.h"

namespace quelnet {
namespace {

// The two strings are the expected results. "unknown" and "Quelnet 5.0.xxx" are the values in
// kIni, so they mean that the arguments changed nothing.
struct ArgCase {
    std::vector<std::string> args;
    std::string lastDatabase;
    std::string serviceName;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of ArgCase.
void PrintTo(const ArgCase& c, std::ostream* os) {
    *os << "{";
    for (const auto& a : c.args) *os << '"' << a << "\" ";
    *os << "}";
}

class ArgumentsTest : public ::testing::TestWithParam<ArgCase> {};

// The file comparison in the test below spells out this layout again, so the two must change
// together.
const char* kIni = "[Database]\nlastDatabase=unknown\n[Quelnet]\nserviceName=Quelnet 5.0.xxx\nConsole=1\n";

TEST_P(ArgumentsTest, SetsAndStoresDatabaseAndServiceName) {
    test::TempDir dir;
    clearSettings();
    // Must follow clearSettings(), which would drop it, and precede loadSettings(), which is given
    // no directory.
    setSetting("", "Path", dir.path());
    logFile().configure(dir.path(), -1, 100000);
    test::writeFile(dir.file(kIniFileName), kIni);
    loadSettings();

    const ArgCase& c = GetParam();
    applyArguments(c.args);

    EXPECT_EQ(getSetting("lastDatabase"), c.lastDatabase);
    EXPECT_EQ(getSetting("serviceName"), c.serviceName);
    EXPECT_EQ(test::readFile(dir.file(kIniFileName)),
              "[Database]\nlastDatabase=" + c.lastDatabase + "\n[Quelnet]\nserviceName=" + c.serviceName +
                  "\nConsole=1\n");
}

// The first argument counts only with the QOR_DB: prefix and a value that is not empty and has no
// leading dash; "QOR_DB:db:2" gives "db:2". The second replaces the service name unless it starts
// with a dash, and even an empty one does so.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentsTest,
    ::testing::Values(ArgCase{{}, "unknown", "Quelnet 5.0.xxx"},
                      ArgCase{{"QOR_DB:palvero"}, "palvero", "Quelnet 5.0.xxx"},
                      ArgCase{{"QOR_DB:"}, "unknown", "Quelnet 5.0.xxx"},
                      ArgCase{{"palvero"}, "unknown", "Quelnet 5.0.xxx"},
                      ArgCase{{"QOR_DB:-x"}, "unknown", "Quelnet 5.0.xxx"},
                      ArgCase{{"QOR_DB:db:2"}, "db:2", "Quelnet 5.0.xxx"},
                      ArgCase{{"QOR_DB:palvero", "Gate 1"}, "palvero", "Gate 1"},
                      ArgCase{{"QOR_DB:palvero", "-install"}, "palvero", "Quelnet 5.0.xxx"},
                      ArgCase{{"x", ""}, "unknown", ""},
                      ArgCase{{"-install", "Gate;2"}, "unknown", "Gate;2"}));

TEST(RunMode, ConsoleUnlessServiceIsChosenInIni) {
    clearSettings();
    setSetting("", "Console", "0");
    EXPECT_TRUE(consoleMode(false));  // no Console key in the file
    // With the key present in the file, the same stored 0 now turns console mode off.
    EXPECT_FALSE(consoleMode(true));
    setSetting("", "Console", "1");
    EXPECT_TRUE(consoleMode(true));
}

// The settings and log directories: switch, else variable, else the program directory.
TEST(Directories, SwitchWinsOverVariableWinsOverProgramDirectory) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* configVar;
        const char* logVar;
        std::string config, log;
    };
    // Results end in exactly one slash, whether or not the input had it. One or two leading dashes
    // make a switch, three do not.
    const std::vector<Case> cases{
        {"nothing given", {"QOR_DB:palvero"}, nullptr, nullptr, "/opt/q/", "/opt/q/"},
        {"variables", {}, "/etc/quelnet", "/var/log/quelnet/", "/etc/quelnet/", "/var/log/quelnet/"},
        {"empty variables", {}, "", "", "/opt/q/", "/opt/q/"},
        {"switches over variables", {"--config-dir=/c", "-log-dir=/l"}, "/etc/quelnet", "/var/log/quelnet", "/c/", "/l/"},
        {"one switch, one variable", {"--log-dir=/l"}, "/etc/quelnet", nullptr, "/etc/quelnet/", "/l/"},
        {"last switch wins, empty is absent", {"--config-dir=/a", "--config-dir=/b", "--log-dir="}, nullptr, nullptr,
         "/b/", "/opt/q/"},
        {"other switches are not directories", {"--config-directory=/x", "-install", "---log-dir=/y"}, nullptr, nullptr,
         "/opt/q/", "/opt/q/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Null stands for an unset variable and "" for one set to nothing; both fall back to the
        // program directory.
        const auto env = [&](const char* name) -> const char* {
            if (std::string_view(name) == kConfigDirVariable) return c.configVar;
            if (std::string_view(name) == kLogDirVariable) return c.logVar;
            return nullptr;
        };
        const Directories d = resolveDirectories(c.args, env, "/opt/q/");
        EXPECT_EQ(d.config, c.config);
        EXPECT_EQ(d.log, c.log);
    }
    // The positional arguments keep their places without the switches.
    EXPECT_EQ(withoutDirectorySwitches({"--config-dir=/c", "QOR_DB:palvero", "--log-dir=/l", "Gate", "-install"}),
              (std::vector<std::string>{"QOR_DB:palvero", "Gate", "-install"}));
}

}  // namespace
}  // namespace quelnet
