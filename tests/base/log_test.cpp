/*
 * Runs the batched, wrapping log file against a real directory, then the line output built on it
 * and the time stamp formats. The log tests append through a LogFile and compare the text that has
 * reached the disk with the counters kept in memory. configure() comes first, since it sets
 * directory, batch size, length limit and flush age. The output tests share the fixture but switch
 * batching off, so console and log can be compared right after a line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "base/log_file.h"
#include "base/text_output.h"
#include "base/timestamp.h"
#include "tests/support/test_paths.h"

namespace quelnet {
namespace {

using test::readFile;
using test::writeFile;

class LogTest : public ::testing::Test {
protected:
    // Shows only what is on disk. A line still held in log is absent here, which is how the batch
    // tests tell held from written.
    std::string logText() const { return readFile(dir.file(kLogFileName)); }
    // Declared before log and so destroyed after it: the directory object outlives the LogFile
    // writing into it.
    test::TempDir dir;
    LogFile log;
};

// The batch tests hold lines far longer than they run, so the flush age never
// decides what they see.
constexpr std::chrono::hours kHeld{1};

TEST_F(LogTest, TwelfthLineFlushesTwelveWithMaxBufferTen) {
    log.configure(dir.path(), 10, 100000, kHeld);
    for (int i = 1; i <= 11; ++i) log.appendLogLine("line " + std::to_string(i) + "\n");
    EXPECT_EQ(log.bufferedLines(), 11u);
    EXPECT_EQ(logText(), "");
    // Eleven held lines are still within bounds for a max buffer of 10; the twelfth append writes
    // all twelve in one go.
    log.appendLogLine("line 12\n");
    EXPECT_EQ(log.bufferedLines(), 0u);
    std::string expected;
    for (int i = 1; i <= 12; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(logText(), expected);
    // The position counts bytes: nine lines of 7 and three of 8 give 87.
    EXPECT_EQ(log.position(), expected.size());
}

TEST_F(LogTest, FlushAlwaysWritesEveryLine) {
    log.configure(dir.path(), 10, 100000, kHeld);
    log.appendLogLine("before\n");
    EXPECT_EQ(logText(), "");
    log.setFlushAlways();
    log.appendLogLine("----\n");
    EXPECT_EQ(logText(), "before\n----\n");
    log.appendLogLine("after\n");
    EXPECT_EQ(logText(), "before\n----\nafter\n");
}

TEST_F(LogTest, WrapsToStartBeyondLimitAndKeepsOlderText) {
    // A max buffer of -1 writes each line at once, and a length limit of 1 means 1024 bytes. The
    // line that crosses the limit is still stored whole; only the next one goes to the start.
    log.configure(dir.path(), -1, 1);
    const std::string line(100, 'a');
    for (int i = 0; i < 10; ++i) log.appendLogLine(line + "\n");  // 1010 bytes
    EXPECT_EQ(log.position(), 1010u);
    log.appendLogLine(line + "\n");  // ends at 1111 > 1024: next write starts at 0
    EXPECT_EQ(log.position(), 0u);
    log.appendLogLine("new\n");
    const std::string text = logText();
    EXPECT_EQ(text.size(), 1111u);
    EXPECT_EQ(text.substr(0, 4), "new\n");
    // The 4 new bytes cover the start of the first 101-byte line, leaving 96 letters and its line
    // end.
    EXPECT_EQ(text.substr(4, 97), std::string(96, 'a') + "\n");
}

TEST_F(LogTest, ABufferedLineReachesTheFileWithinTheFlushAge) {
    log.configure(dir.path(), 10, 100000);  // the default age: one second
    log.appendLogLine("alone\n");
    // No second append follows, so the elapsed age alone has to cause the write. The deadline
    // leaves half a second beyond it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (logText().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(logText(), "alone\n");
    EXPECT_EQ(log.bufferedLines(), 0u);

    // The next batch after a written one waits for its own age.
    log.configure(dir.path(), 10, 100000, std::chrono::milliseconds(300));
    log.appendLogLine("first\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log.appendLogLine("second\n");
    const auto again = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    // Waits for the whole text, since the file is no longer empty. The match also shows that the
    // second configure() kept the write position behind "alone".
    while (logText() != "alone\nfirst\nsecond\n" && std::chrono::steady_clock::now() < again) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(logText(), "alone\nfirst\nsecond\n");
}

TEST_F(LogTest, PositionFileIsEightLittleEndianBytes) {
    log.configure(dir.path(), -1, 100000);
    log.appendLogLine(std::string(299, 'x') + "\n");
    log.saveLogPosition();
    // 300 is 0x012C, so the low byte 2C comes first, then 01. The explicit length keeps the zero
    // bytes, at which a plain literal would end.
    EXPECT_EQ(readFile(dir.file(kPositionFileName)), std::string("\x2c\x01\0\0\0\0\0\0", 8));

    LogFile next;
    next.configure(dir.path(), -1, 100000);
    next.loadLogPosition();
    EXPECT_EQ(next.position(), 300u);
    next.appendLogLine("continued\n");
    EXPECT_EQ(logText().substr(300), "continued\n");

    // Both contents are shorter than eight bytes. next stands at 310 by now, so the first 0 is a
    // real reset and not a leftover.
    for (const std::string& content : {std::string(), std::string("\x01\x02\x03", 3)}) {
        writeFile(dir.file(kPositionFileName), content);
        next.loadLogPosition();
        EXPECT_EQ(next.position(), 0u);
    }
}

TEST_F(LogTest, MissingPositionFileStartsAtBeginning) {
    writeFile(dir.file(kLogFileName), "old text that stays behind\n");
    log.configure(dir.path(), -1, 100000);
    log.loadLogPosition();
    log.appendLogLine("new\n");
    EXPECT_EQ(logText(), "new\ntext that stays behind\n");  // overwritten in place, never truncated
}

class TextOutputTest : public LogTest {
protected:
    void SetUp() override {
        console = std::tmpfile();
        log.configure(dir.path(), -1, 100000);
    }
    void TearDown() override { std::fclose(console); }
    // Gives the whole text from the start on each call. The stream must be flushed before it turns
    // from writing to reading.
    std::string consoleText() {
        std::fflush(console);
        std::rewind(console);
        std::string s;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, console)) > 0) s.append(buf, n);
        return s;
    }
    std::FILE* console = nullptr;
};

TEST_F(TextOutputTest, LinesCarryTimeStampAndReachConsoleLogAndMonitor) {
    TextOutput out(log, console);
    std::vector<std::pair<std::string, std::string>> monitor;
    out.setMonitorSink([&](std::string_view p, std::string_view t) { monitor.emplace_back(p, t); });

    out.addText("100% sicher");
    out.addTextNoDb("DB fehler");
    out.writeLine("<- ", "00 05");
    out.addText(8097);

    const std::regex stamped(R"(-- \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} 100% sicher\n)"
                             R"(-- \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} DB fehler\n)"
                             R"(<- 00 05\n)"
                             R"(-- \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} Verbindung hergestellt\.\n)");
    // regex_match has to cover the entire text, so an extra or missing line fails as well.
    EXPECT_TRUE(std::regex_match(consoleText(), stamped)) << consoleText();
    EXPECT_EQ(logText(), consoleText());
    ASSERT_EQ(monitor.size(), 3u);  // not the NoDb line
    EXPECT_EQ(monitor[0].second, "100% sicher");
    EXPECT_EQ(monitor[1], (std::pair<std::string, std::string>("<- ", "00 05")));
}

// Lines are written as given: a short password such as "01" must not alter
// telegram text (secrets are masked where a line is built, not afterwards).
TEST_F(TextOutputTest, LinesAreNeverAltered) {
    TextOutput out(log, console);
    std::string monitorText;
    out.setMonitorSink([&](std::string_view, std::string_view t) { monitorText += t; });
    out.addText(" 01 02 01 10 01");
    out.writeLine("<- ", " 10 02 01 01 10 03 01");
    EXPECT_NE(consoleText().find(" 01 02 01 10 01\n"), std::string::npos);
    // Two blanks: one ends the prefix, the other begins the text.
    EXPECT_NE(logText().find("<-  10 02 01 01 10 03 01\n"), std::string::npos);
    EXPECT_EQ(monitorText, " 01 02 01 10 01 10 02 01 01 10 03 01");
}

TEST(TimeStamp, Formats) {
    const auto t = makeLocalTime(2026, 12, 14, 16, 58, 27) + std::chrono::milliseconds(123);
    // The milliseconds show up in the line stamp only; the compact form below stops at the
    // seconds.
    EXPECT_EQ(lineTimeStamp(t), "-- 14.12.2026 16:58:27.123 ");
    EXPECT_EQ(timeStampText(t), "20261214165827");
}

}  // namespace
}  // namespace quelnet
