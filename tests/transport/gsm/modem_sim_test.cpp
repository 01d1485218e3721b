// The modem simulator as a program: it names its pseudo-terminal, answers
// like the modem on it, and prints every byte string it receives and sends
// as one hex line.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/test_paths.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

// Reads from `fd` until `text` has come, at most `timeout`.
std::string readUntil(int fd, const std::string& text, std::chrono::milliseconds timeout) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The search covers everything read so far, so a text that arrives split over two reads is
    // still found. On timeout the bytes read up to then are returned, and the caller's comparison
    // shows them.
    while (got.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check above, which is what
        // ends the loop.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(ModemSimProgram, AnswersOnItsTerminalAndPrintsHexLines) {
    test::ChildProcess sim({test::buildDir() + "/modem_sim", "--pin", "4711"});
    ASSERT_TRUE(sim.waitForOutput("\n", 10s)) << sim.errors();
    const std::string out = sim.output();
    ASSERT_EQ(out.rfind("port /dev/", 0), 0u) << out;
    // The terminal's path starts after the five characters of "port " and runs up to the end of
    // the first line.
    const std::string path = out.substr(5, out.find('\n') - 5);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;

    const struct {
        const char* command;
        const char* answer;
    } cases[] = {
        {"ATE0\r\n", "\r\nOK\r\n"},
        {"AT+CPIN?\r\n", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"},
        {"AT+CPIN=1111\r\n", "\r\n+CME ERROR: 16\r\n"},
        {"AT+CPIN=4711\r\n", "\r\nOK\r\n"},
        {"AT+CPIN?\r\n", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
        {"AT+CMGS=\"+49170\",145\r\n", "\r\n> "},
        {"0001\x1A", "\r\n+CMGS: 12\r\n\r\nOK\r\n"},
        {"ATX\r\n", "\r\nERROR\r\n"},
    };
    // The commands run in order against one modem state: AT+CPIN? reports SIM PIN before 4711 has
    // been entered and READY after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string command = c.command;
        ASSERT_EQ(::write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
        // Compares everything received, so stray bytes in front of the expected answer fail the
        // case too.
        EXPECT_EQ(readUntil(fd, c.answer, 5s), c.answer);
    }
    EXPECT_TRUE(sim.waitForOutput("rx 41 54 45 30 0D 0A\n", 5s)) << sim.output();
    EXPECT_TRUE(sim.waitForOutput("tx 0D 0A 3E 20\n", 5s)) << sim.output();

    sim.write("sysstart\n");
    EXPECT_EQ(readUntil(fd, "^SYSSTART\r\n", 5s), "\r\n^SYSSTART\r\n");
    sim.write("silent on\n");
    // Standard input and the terminal are separate channels, so AT must wait for this
    // confirmation; sent earlier, it could still be answered.
    ASSERT_TRUE(sim.waitForOutput("done silent on\n", 5s));
    ASSERT_EQ(::write(fd, "AT\r\n", 4), 4);
    EXPECT_TRUE(sim.waitForOutput("rx 41 54 0D 0A\n", 5s));
    // Silence is the expected result, so this call uses up its full 300 ms.
    EXPECT_EQ(readUntil(fd, "OK", 300ms), "");
    ::close(fd);
    sim.write("quit\n");
    EXPECT_EQ(sim.waitExit(5s), 0);
}

}  // namespace
}  // namespace quelnet
