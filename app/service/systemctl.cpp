/*
 * Starts an external program, gathers what it prints on two pipes and turns its end into one
 * CommandResult. runCommand works in a fixed order: make the pipes, spawn, drain both until end of
 * file or the deadline, then reap the child. The systemctl wrapper only builds the argument
 * vector, and the output it collects can go to showValue for a single property. No state is kept
 * between calls; the environment is read anew each time.
 */
#include "app/service/systemctl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace quelnet {
namespace {

// Blank lines are skipped, so "a\nb\n\n" yields "b"; text without content yields an empty string.
std::string lastLine(const std::string& text) {
    std::string last, line;
    std::istringstream in(text);
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

CommandResult failure(int code, std::string text) {
    CommandResult r;
    r.code = code;
    r.errorText = std::move(text);
    return r;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    if (argv.empty()) return failure(EINVAL, std::strerror(EINVAL));
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return failure(errno, std::strerror(errno));
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        // The error number is kept first, since close may overwrite errno.
        const int e = errno;
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return failure(e, std::strerror(e));
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // dup2 leaves close-on-exec off on the copies, so the child keeps descriptors 1 and 2 while
    // the original pipe ends vanish at exec.
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    // The child starts with default signal handling and an empty mask,
    // whatever the service host installed.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // posix_spawnp wants mutable char pointers ending in a null pointer; they point into this
    // copy, which must stay unchanged until the call returns.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends are closed by now; while one stayed open here, read could never
    // report end of file.
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return failure(rc, argv[0] + ": " + std::strerror(rc));
    }

    CommandResult result;
    std::string errors;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    bool timedOut = false;
    int pollErrno = 0;
    // Both pipes are drained together, because a child blocked on one full pipe would never finish
    // the other.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        const int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            pollErrno = errno;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? result.output : errors).append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, and the loop ends once both are -1.
                fds[i].fd = -1;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // The child has not been reaped yet, so pid still names it.
    if (timedOut || pollErrno) ::kill(pid, SIGKILL);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || pollErrno) {
        const int e = timedOut ? ETIMEDOUT : pollErrno;
        return failure(e, argv[0] + ": " + std::strerror(e));
    }
    if (WIFEXITED(status)) {
        result.code = WEXITSTATUS(status);
    } else {
        // Shell convention: death by signal 9 gives 137.
        result.code = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    if (result.code != 0) {
        result.errorText = lastLine(errors);
        if (result.errorText.empty()) result.errorText = argv[0] + " exited with status " + std::to_string(result.code);
    }
    return result;
}

CommandResult systemctl(const std::vector<std::string>& args) {
    const char* client = std::getenv("QUELNET_SYSTEMCTL");
    std::vector<std::string> argv{client && *client ? client : "systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

bool systemdRunning() {
    const char* client = std::getenv("QUELNET_SYSTEMCTL");
    // A negative sd_booted result is an error and counts as not running.
    return (client && *client) || sd_booted() > 0;
}

std::string showValue(const std::string& output, const std::string& key) {
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // The "=" must follow the key directly: "Main" does not match "MainPID=12". The value may
        // itself contain "=".
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    }
    return {};
}

}  // namespace quelnet
