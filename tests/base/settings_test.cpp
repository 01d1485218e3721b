/*
 * Checks how settings travel between the INI file, the in-memory table and the log, and how the
 * separate parameter table answers lookups. loadSettings() fills memory from defaults and file,
 * and getSetting() reads that memory, while readIniValue() and writeIniValue() work on the file
 * itself. Both tables and the log file are shared by the whole process, so the fixture resets the
 * tables and points "Path" and the log at a fresh directory before each of its tests. Most tests
 * write an INI text, call one of these functions and compare the result or the file byte for byte.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/log_file.h"
#include "base/settings.h"
#include "tests/support/test_paths.h"

namespace quelnet {
namespace {

using test::readFile;
using test::writeFile;

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing comes before "Path" is set, because the path lives in the same table. It must
        // be in place before a test touches the INI file, as the load and write calls take no path
        // of their own.
        clearSettings();
        clearParams();
        setSetting("", "Path", dir.path());
        logFile().configure(dir.path(), -1, 100000);  // every log line written at once
    }
    // Leaves no "Path" behind that names the directory of a finished test.
    void TearDown() override { clearSettings(); }
    std::string ini() const { return dir.file(kIniFileName); }
    std::string log() const { return readFile(dir.file(kLogFileName)); }

    test::TempDir dir;
};

TEST_F(SettingsTest, MissingFileGivesDefaultsAndNoConsoleKey) {
    // False means that no key came from a file; the defaults are in memory all the same.
    EXPECT_FALSE(loadSettings());
    EXPECT_EQ(getSetting("DsnName"), "QUELNET_MYSQL_DB");
    EXPECT_EQ(getSetting("lastDatabase"), "unknown");
    EXPECT_EQ(getSetting("serviceName"), "Quelnet 5.0.xxx");
    EXPECT_EQ(getSettingInt("MaxBuffer"), 10);
    EXPECT_EQ(getSettingInt64("MaxFileLenght"), 100000);
    EXPECT_EQ(getSetting("PC_UID"), " 00 00 00 01");
    EXPECT_EQ(getSetting("TlgDecodeType"), "LONG");
    EXPECT_EQ(getSetting("DbUser"), "Communication");
    EXPECT_EQ(getSettingInt("UseTLS"), 0);
    EXPECT_EQ(getSetting("Path"), dir.path());  // kept, never read from the file
}

// The default file an installation starts from: every key commented out at
// its default; with the "#" removed each key is read back, from its section,
// as the value the file shows.
TEST_F(SettingsTest, DefaultFileShowsEverySettingAtItsDefault) {
    const std::string text = defaultIniText();
    std::vector<std::pair<std::string, std::string>> keys;
    std::string uncommented;
    // Relies on the text ending with a line end. Without it, find() would give npos, end + 1 would
    // wrap to 0 and the loop would start over.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t eq = line.find('=');
        // A commented-out key has no blank before its "=", which tells it from prose. In
        // "#Console=0" the "=" is at 8, so the key is the 7 characters from 1. With no blank at
        // all find() gives npos, which is greater than eq as well.
        if (line.starts_with("#") && eq != std::string::npos && line.find(' ') > eq) {
            keys.emplace_back(line.substr(1, eq - 1), line.substr(eq + 1));
            line.erase(0, 1);
        }
        uncommented += line + "\n";
    }
    // Keeps the loops below from passing on an empty or nearly empty list.
    ASSERT_GE(keys.size(), 40u);
    writeFile(ini(), text);
    EXPECT_FALSE(loadSettings()) << "every key is commented out";
    for (const auto& [key, value] : keys) EXPECT_EQ(getSetting(key), value) << key;
    writeFile(ini(), uncommented);
    EXPECT_TRUE(loadSettings());
    for (const auto& [key, value] : keys) {
        std::string read;
        // getSetting() could not tell a value read from the file from an equal default, so the
        // file is asked directly, one section after the other.
        EXPECT_TRUE(readIniValue("Database", key, read) || readIniValue("Quelnet", key, read) ||
                    readIniValue("Debug", key, read))
            << key;
        EXPECT_EQ(read, value) << key;
    }
}

TEST_F(SettingsTest, KeyLineRules) {
    // A line that is not accepted leaves the default in place, so a rejected key shows up below as
    // its default and not as an empty text.
    writeFile(ini(),
              "[Database]\n"
              "DsnName = spaced\n"
              "#lastDatabase=commented\n"
              "Server=db.example\n"
              "[Quelnet]\n"
              "Console=1\n"
              "MaxBuffer=25\n"
              "[Debug]\n"
              "LanDebug=3\n"
              "TlgDecodeType=SHORT");  // last line without line end
    EXPECT_TRUE(loadSettings());
    EXPECT_EQ(getSetting("DsnName"), "QUELNET_MYSQL_DB");  // blanks around "=": not the key
    EXPECT_EQ(getSetting("lastDatabase"), "unknown");      // comment line
    EXPECT_EQ(getSetting("Server"), "db.example");
    EXPECT_EQ(getSettingInt("Console"), 1);
    EXPECT_EQ(getSettingInt("MaxBuffer"), 25);
    EXPECT_EQ(lanDebug(), 3);
    EXPECT_EQ(getSetting("TlgDecodeType"), "SHORT");
}

TEST_F(SettingsTest, SectionIsFoundBySubstringAndEndsAtNextSection) {
    writeFile(ini(),
              "# [Database] in a comment does not count\n"
              "[Quelnet]\nServer=wrong\n"
              "[MyDatabase]\nServer=first\n"
              "[Database]\nServer=second\nPort=3306\n");
    std::string v;
    EXPECT_TRUE(readIniValue("Database", "Server", v));
    EXPECT_EQ(v, "first");  // the first section whose line contains the text
    // The search settles on [MyDatabase] and stops at the next section line, although [Database]
    // would match too and does hold a Port.
    EXPECT_FALSE(readIniValue("Database", "Port", v));  // only that section is searched
    EXPECT_FALSE(readIniValue("Nowhere", "Server", v));
}

TEST_F(SettingsTest, LinesAreReadIn255CharacterPieces) {
    const std::string value(300, 'v');
    writeFile(ini(), "[Database]\nServer=" + value + "\nPort=1\n");
    std::string v;
    ASSERT_TRUE(readIniValue("Database", "Server", v));
    // "Server=" takes 7 of the first 255 characters, leaving 248 for the value. The other 52 are
    // read as a line of their own, which holds no key, and Port after them is still found.
    EXPECT_EQ(v, value.substr(0, 255 - 7));
    ASSERT_TRUE(readIniValue("Database", "Port", v));
    EXPECT_EQ(v, "1");
}

TEST_F(SettingsTest, CarriageReturnIsNotPartOfTheValue) {
    writeFile(ini(), "[Database]\r\nServer=host\r\n");
    std::string v;
    ASSERT_TRUE(readIniValue("Database", "Server", v));
    EXPECT_EQ(v, "host");
}

TEST_F(SettingsTest, WriteReplacesKeyLineInEveryMatchingSection) {
    // The new value is shorter than the old one, so the file has to shrink with no rest of the old
    // name left over.
    writeFile(ini(), "[Database]\nlastDatabase=a_rather_long_old_name\n#lastDatabase=keep\n[Quelnet]\nlastDatabase=other\n");
    // The writer is given the section with its brackets, while readIniValue() is given the bare
    // name.
    EXPECT_TRUE(writeIniValue("[Database]", "lastDatabase", "db1"));
    EXPECT_EQ(readFile(ini()), "[Database]\nlastDatabase=db1\n#lastDatabase=keep\n[Quelnet]\nlastDatabase=other\n");
    // Empty rather than "unknown", because this test never calls loadSettings(), which brings in
    // the defaults.
    EXPECT_EQ(getSetting("lastDatabase"), "");  // memory is not changed by the write
}

TEST_F(SettingsTest, WriteDoesNotAddMissingKeyAndKeepsLongValuesWhole) {
    const std::string original = "[Quelnet]\nConsole=1\n[Debug]\nDebug=0";
    writeFile(ini(), original);
    // A key that is not there counts as success and changes nothing; even the missing line end of
    // the last line stays missing.
    EXPECT_TRUE(writeIniValue("[Quelnet]", "serviceName", "x"));
    EXPECT_EQ(readFile(ini()), original);

    // Longer than the reader's 255-character pieces: of this value readIniValue() would return
    // only 243 characters, but the writer must store all 400.
    const std::string longValue(400, 'n');
    writeFile(ini(), "[Quelnet]\nserviceName=old\n");
    EXPECT_TRUE(writeIniValue("[Quelnet]", "serviceName", longValue));
    EXPECT_EQ(readFile(ini()), "[Quelnet]\nserviceName=" + longValue + "\n");
}

TEST_F(SettingsTest, WriteRefusesFilesOfMoreThan500Lines) {
    std::string text = "[Quelnet]\nserviceName=old\n";
    for (int i = 0; i < 499; ++i) text += "# filler\n";  // 501 lines
    writeFile(ini(), text);
    EXPECT_FALSE(writeIniValue("[Quelnet]", "serviceName", "new"));
    // A refused write leaves the file as it was; the reason goes to the log.
    EXPECT_EQ(readFile(ini()), text);
    EXPECT_NE(log().find(ini() + " - File to long.\n"), std::string::npos);

    // "# filler\n" is 9 bytes, so this takes off exactly one line.
    text.resize(text.size() - 9);  // 500 lines are fine
    writeFile(ini(), text);
    EXPECT_TRUE(writeIniValue("[Quelnet]", "serviceName", "new"));
}

TEST_F(SettingsTest, WriteToMissingFileLogsMessage5001) {
    EXPECT_FALSE(writeIniValue("[Quelnet]", "serviceName", "x"));
    // One message covers both a missing and a write-protected file.
    EXPECT_NE(log().find(ini() + " - nicht gefunden oder die Datei ist schreib geschützt.\n"), std::string::npos);
}

TEST_F(SettingsTest, PasswordInReadableFileIsReported) {
    writeFile(ini(), "[Database]\nDbPassword=secret\n");
    ::chmod(ini().c_str(), 0644);
    loadSettings();
    EXPECT_TRUE(iniPermissionWarning().has_value());
    ::chmod(ini().c_str(), 0600);
    // Only the mode has changed and nothing was loaded again, so the check looks at the file's
    // current permission bits on each call.
    EXPECT_FALSE(iniPermissionWarning().has_value());
}

// The GSM secrets are read from [Quelnet], have no defaults, and a readable
// file holding one of them is reported by its key, never by its value.
TEST_F(SettingsTest, GsmSecretsAreReadAndAReadableFileIsReported) {
    // With no file these keys read as empty, so a missing PIN can't be mistaken for a configured
    // one.
    loadSettings();
    for (const char* key : {"GsmPin", "GsmPuk", "GsmAccessCode"}) EXPECT_EQ(getSetting(key), "") << key;
    writeFile(ini(), "[Quelnet]\nGsmPin=4711\nGsmPuk=12345678\nGsmAccessCode=246810\n");
    ::chmod(ini().c_str(), 0644);
    loadSettings();
    EXPECT_EQ(getSetting("GsmPin"), "4711");
    EXPECT_EQ(getSetting("GsmPuk"), "12345678");
    EXPECT_EQ(getSetting("GsmAccessCode"), "246810");
    const auto warning = iniPermissionWarning();
    ASSERT_TRUE(warning.has_value());
    EXPECT_NE(warning->find("holds GsmPin"), std::string::npos) << *warning;
    // Relies on the warning beginning with the path, which is cut off by its length.
    const std::string said = warning->substr(iniFilePath().size());  // the path may hold any digits
    for (const char* secret : {"4711", "12345678", "246810"}) EXPECT_EQ(said.find(secret), std::string::npos);
    ::chmod(ini().c_str(), 0600);
    EXPECT_FALSE(iniPermissionWarning().has_value());
}

// Section lines are those whose first non-blank character is "["; a "[" inside
// a value neither hides the key nor ends its section.
TEST_F(SettingsTest, SectionLinesAndValuesWithBrackets) {
    struct Case {
        const char* text;
        const char* section;
        const char* key;
        const char* value;  // nullptr: not found
    };
    // The first four rows put brackets into a value: they neither open [Quelnet] nor end
    // [Database]. In the others an indented "[" still makes a section line, so the tab before
    // [Quelnet] ends [Database] and Port is not found, whereas "#" or "x" in front of the bracket
    // makes it an ordinary line.
    const Case cases[] = {
        {"[Database]\nDbPassword=pa[ss]word\nDbUser=gate\n", "Database", "DbPassword", "pa[ss]word"},
        {"[Database]\nDbPassword=pa[ss]word\nDbUser=gate\n", "Database", "DbUser", "gate"},
        {"[Database]\nDbPassword=[Quelnet]\nDbUser=gate\n", "Quelnet", "DbUser", nullptr},
        {"[Database]\nDbPassword=[Quelnet]\nDbUser=gate\n", "Database", "DbUser", "gate"},
        {"  [Database]\nServer=indented section line\n", "Database", "Server", "indented section line"},
        {"[Database]\nServer=a\n\t[Quelnet]\nPort=1\n", "Database", "Port", nullptr},
        {"[Database]\n#[Quelnet]\nPort=1\n", "Database", "Port", "1"},
        {"x[Database]\nPort=1\n", "Database", "Port", nullptr},
    };
    for (const auto& c : cases) {
        writeFile(ini(), c.text);
        std::string v = "unset";
        const bool found = readIniValue(c.section, c.key, v);
        EXPECT_EQ(found, c.value != nullptr) << c.text << " / " << c.key;
        // A null value must not reach the comparison with a std::string, and v means something
        // only when the key was found.
        if (c.value && found) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // Every later key of the section is read, not its default.
    writeFile(ini(), "[Database]\nDbPassword=x[1\nDsnName=MYDSN\n[Quelnet]\nConsole=1\n");
    EXPECT_TRUE(loadSettings());
    EXPECT_EQ(getSetting("DbPassword"), "x[1");
    EXPECT_EQ(getSetting("DsnName"), "MYDSN");
    // The writer uses the same rule: the key after the value with "[" is replaced.
    EXPECT_TRUE(writeIniValue("[Database]", "DsnName", "OTHER"));
    EXPECT_EQ(readFile(ini()), "[Database]\nDbPassword=x[1\nDsnName=OTHER\n[Quelnet]\nConsole=1\n");
}

// The file is replaced by a rename: a reader sees the old or the new text,
// never an empty or partial file; the file keeps its permission bits.
TEST_F(SettingsTest, WriteReplacesTheFileWhole) {
    std::string filler;
    // Adds 5590 bytes, so that a write in progress would have a partial state to show, yet the 303
    // lines stay below the writer's limit of 500.
    for (int i = 0; i < 300; ++i) filler += "# comment line " + std::to_string(i) + "\n";
    const std::string a = "[Database]\nDbPassword=secret\nlastDatabase=aaaa\n" + filler;
    const std::string b = "[Database]\nDbPassword=secret\nlastDatabase=bb\n" + filler;
    writeFile(ini(), a);
    // A rename puts a new file in place, with a mode of its own, so the writer has to carry these
    // bits over.
    ASSERT_EQ(::chmod(ini().c_str(), 0640), 0);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    std::string badText;
    std::thread reader([&] {
        while (!done) {
            const std::string t = readFile(ini());
            ++reads;
            // Only the first mismatch is kept as text, while each one is counted. badText needs no
            // lock: the reader alone writes it, and it is looked at after join().
            if (t != a && t != b && bad++ == 0) badText = t;
        }
    });
    // Even rounds write "bb" and odd ones "aaaa", so each write changes the file, and the last
    // one, i = 199, brings back text a.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(writeIniValue("[Database]", "lastDatabase", i % 2 ? "aaaa" : "bb"));
    done = true;
    reader.join();
    // Without a single read the zero in bad would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0) << badText.size() << " bytes: " << badText.substr(0, 80);
    EXPECT_EQ(readFile(ini()), a);
    struct stat st {};
    ASSERT_EQ(::stat(ini().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left beside it.
    size_t files = 0;
    // Counts names that begin with the INI name, so a leftover with a suffix added to it would
    // make two.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.path().filename().string().rfind(kIniFileName, 0) == 0;
    EXPECT_EQ(files, 1u);
}

TEST_F(SettingsTest, ParametersIgnoreCaseAndReadAbsentAsMinusOne) {
    setParam("LANON", "1");
    setParam("Service", "abc");
    EXPECT_EQ(getParamInt("LanOn"), 1);
    EXPECT_EQ(getParamInt("lanon"), 1);
    // A text without digits gives 0, the same as a stored "0"; only an absent parameter gives -1.
    EXPECT_EQ(getParamInt("Service"), 0);
    EXPECT_EQ(getParamInt("TC65On"), -1);
    EXPECT_EQ(getParam("service"), "abc");
    EXPECT_EQ(getParam("missing"), "");
}

TEST(LeadingInt, ReadsLeadingDigits) {
    // Leading blanks are skipped, a sign is accepted and reading stops at the first other
    // character, so "12.5" gives 12. No digits at all give 0. The last value exceeds 32 bits and
    // has to come through uncut.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"42", 42}, {" 7x", 7}, {"-3", -3}, {"", 0}, {"abc", 0}, {"12.5", 12}, {"99999999999", 99999999999},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(leadingInt(text), value) << text;
}

}  // namespace
}  // namespace quelnet
