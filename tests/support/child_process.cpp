/*
 * Starts a program with its three standard streams on pipes and gathers its output and errors in
 * two growing strings. The waits read through pump, which polls both pipes once, so they see new
 * text without a reader thread. A pipe that ends is closed and its descriptor set to -1, which
 * tells the waits that no more text can come from it. Once waitExit has reaped the child, exited_
 * keeps signal and the destructor away from a process id that may be in use again.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

extern char** environ;

namespace quelnet::test {

size_t countOf(const std::string& hay, const std::string& needle);

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env, std::string cwd) {
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps these six descriptors out of the child; the copies that dup2 makes on 0,
    // 1 and 2 don't inherit the flag and stay open.
    if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

    // The given entries replace the inherited ones of the same name.
    std::vector<std::string> envText;
    // The "=" stays in the name, so a given "AB=1" replaces "AB=2" but not "ABC=2".
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (std::none_of(env.begin(), env.end(), [&](const std::string& g) { return nameOf(g) == nameOf(entry); }))
            envText.push_back(entry);
    }
    for (auto& e : env) envText.push_back(e);
    // The pointers lead into envText and argv, so both must be complete before this and stay
    // unchanged until the spawn returns.
    std::vector<char*> envp, args;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    // posix_spawn doesn't search PATH and returns its error number instead of setting errno.
    const int rc = ::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
    // The child's ends are closed here too: while the parent held a write end of its own, reading
    // would never reach the end of the output.
    posix_spawn_file_actions_destroy(&fa);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];
    if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    ::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
    // waitpid after the kill reaps the child, which would otherwise remain a zombie for the rest
    // of the test run.
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // What the child wrote last; a grandchild holding the pipes open is not waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while ((out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < deadline)
        pump(std::chrono::milliseconds(20));
    for (int fd : {in_, out_, err_})
        if (fd >= 0) ::close(fd);
    // A sanitized child that reported a fault (and with halt_on_error simply
    // vanished) fails the test that ran it, whatever the test waited for.
    if (const auto report = sanitizerReport(errText_); !report.empty())
        ADD_FAILURE() << "child process " << pid_ << " reported:\n" << report;
}

std::string sanitizerReport(const std::string& errors) {
    static constexpr std::array<std::string_view, 4> kMarks = {
        "WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: "};
    // npos is the largest size_t, so min keeps the earliest mark found and leaves npos when there
    // is none.
    size_t first = std::string::npos;
    for (auto mark : kMarks) first = std::min(first, errors.find(mark));
    if (first == std::string::npos) return {};
    // Steps back to the start of the line to keep what precedes the mark: in "a\nx.cpp:3:1:
    // runtime error: " the mark is at 11, the newline at 1, and the report starts at 2.
    const size_t lineStart = errors.rfind('\n', first);
    return errors.substr(lineStart == std::string::npos ? 0 : lineStart + 1, 8000);
}

void ChildProcess::write(const std::string& text) {
    // The "!" uses the result, since a void cast alone doesn't silence GCC's unused-result
    // warning. With SIGPIPE ignored, writing to a child that has gone returns an error instead of
    // ending the test.
    if (in_ >= 0) (void)!::write(in_, text.data(), text.size());
}

void ChildProcess::closeStdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void ChildProcess::signal(int sig) {
    if (!exited_) ::kill(pid_, sig);
}

void ChildProcess::pump(std::chrono::milliseconds timeout) {
    // poll skips negative descriptors, so a stream already closed needs no case of its own.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        // A hang-up can come without POLLIN; the read then returns 0 and the stream is closed
        // below.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) (i == 0 ? outText_ : errText_).append(buf, static_cast<size_t>(n));
        else {
            ::close(fds[i].fd);
            (i == 0 ? out_ : err_) = -1;
        }
    }
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    return waitForCount(text, 1, timeout);
}

size_t countOf(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + needle.size())) ++n;
    return n;
}

bool ChildProcess::waitForCount(const std::string& text, size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The text is checked before the time, so output already gathered succeeds even with a zero
    // timeout.
    while (countOf(outText_, text) < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (out_ < 0 && err_ < 0)) return false;
        pump(std::min(left, std::chrono::milliseconds(50)));
    }
    return true;
}

int ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited_) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            // Exit code 3 gives 3; a child killed by signal 9 gives -109, clear of the -1 for a
            // time-out.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -100 - WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        // Reading while waiting matters: a child blocked on a full pipe would never exit.
        pump(std::chrono::milliseconds(20));
    }
    while (out_ >= 0 || err_ >= 0) pump(std::chrono::milliseconds(20));
    return exitCode_;
}

const std::string& ChildProcess::output() {
    pump(std::chrono::milliseconds(0));
    return outText_;
}

const std::string& ChildProcess::errors() {
    pump(std::chrono::milliseconds(0));
    return errText_;
}

}  // namespace quelnet::test
