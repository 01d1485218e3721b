#pragma once
// A child process with pipes on standard input, output and error, for tests
// that drive the real executables. Every wait is bounded.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quelnet::test {

// The first sanitizer report in a child's standard error (from its first
// line, at most 8000 characters), or empty.
std::string sanitizerReport(const std::string& errors);

// A child that is destroyed having reported a sanitizer fault fails the running test.
class ChildProcess {
public:
    // argv[0] is the program path. `env` entries ("K=V") are added to the environment,
    // replacing an inherited variable of the same name.
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {}, std::string cwd = {});
    ~ChildProcess();  // kills a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void write(const std::string& text);
    void closeStdin();
    void signal(int sig);

    // Waits until standard output contains `text`; false on time-out or exit.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // Waits until standard output holds `text` at least `count` times.
    bool waitForCount(const std::string& text, size_t count, std::chrono::milliseconds timeout);
    // Waits for the exit; the exit code, or -1 on time-out (-100-signal when killed by one).
    int waitExit(std::chrono::milliseconds timeout);

    const std::string& output();  // what was read so far from standard output
    const std::string& errors();  // and from standard error

private:
    void pump(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string outText_, errText_;
    int exitCode_ = -1;
    bool exited_ = false;
};

}  // namespace quelnet::test
