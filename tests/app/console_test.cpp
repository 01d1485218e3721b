// Console keys on a real pseudo-terminal and on a pipe: keys are read without
// changing the descriptor's status flags (standard output is often the same
// open terminal and must stay blocking).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/console.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

std::optional<char> waitKey(ConsoleInput& in, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (auto k = in.readKey()) return k;
        std::this_thread::sleep_for(5ms);
    }
    return in.readKey();
}

TEST(ConsoleKeys, TerminalKeepsItsStatusFlags) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    const int flags = ::fcntl(terminal, F_GETFL);
    {
        ConsoleInput keys(terminal);
        EXPECT_EQ(::fcntl(terminal, F_GETFL), flags);
        EXPECT_EQ(::fcntl(terminal, F_GETFL) & O_NONBLOCK, 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(keys.readKey());  // nothing typed: returns at once
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        ASSERT_EQ(::write(master, "Bx", 2), 2);  // no line end: raw mode delivers each key
        EXPECT_EQ(waitKey(keys, 5s), 'B');
        EXPECT_EQ(waitKey(keys, 5s), 'x');
        EXPECT_FALSE(keys.readKey());
        // Output on the same terminal still works while keys are read.
        ASSERT_EQ(::write(terminal, "line\n", 5), 5);
        ASSERT_EQ(::write(master, "C", 1), 1);
        EXPECT_EQ(waitKey(keys, 5s), 'C');
    }
    EXPECT_EQ(::fcntl(terminal, F_GETFL), flags);
    ::close(terminal);
    ::close(master);
}

TEST(ConsoleKeys, PipeEndsWithoutKeys) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int flags = ::fcntl(fds[0], F_GETFL);
    ConsoleInput keys(fds[0]);
    EXPECT_EQ(::fcntl(fds[0], F_GETFL), flags);
    EXPECT_FALSE(keys.readKey());  // an open, empty pipe does not block
    ASSERT_EQ(::write(fds[1], "D", 1), 1);
    ::close(fds[1]);
    EXPECT_EQ(waitKey(keys, 5s), 'D');
    EXPECT_FALSE(waitKey(keys, 50ms));  // end of input is no key
    ::close(fds[0]);
}

}  // namespace
}  // namespace quelnet
