#include "app/service/control_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "platform/thread_name.h"

namespace quelnet {
namespace {

// The pipe lives as long as the process: a handler running late on some
// other thread never writes into a closed or reused descriptor.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_writeEnd{-1};
std::atomic<bool> g_inUse{false};

constexpr int kEndOfThread = 0;  // a signal number no signal has

int openPipe() {
    static std::once_flag once;
    static int error = 0;
    std::call_once(once, [] {
        if (::pipe2(g_pipe, O_CLOEXEC) != 0) {
            error = errno;
            return;
        }
        // A full pipe drops requests rather than blocking inside a handler.
        ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
        g_writeEnd = g_pipe[1];
    });
    return error;
}

void writeRecord(const ControlSignal& s) {
    const int fd = g_writeEnd.load();
    if (fd >= 0) (void)!::write(fd, &s, sizeof s);  // atomic: far below PIPE_BUF
}

// Async-signal-safe: one write() and nothing else.
void onSignal(int signo, siginfo_t* info, void*) {
    const int savedErrno = errno;
    writeRecord(ControlSignal{signo, info ? info->si_code : 0, info ? info->si_value.sival_int : 0});
    errno = savedErrno;
}

}  // namespace

int ControlSignals::start(std::vector<int> signals, Receiver receiver) {
    if (g_inUse.exchange(true)) return EBUSY;
    if (const int e = openPipe()) {
        g_inUse = false;
        return e;
    }
    // Drop what a previous instance left unread.
    const int flags = ::fcntl(g_pipe[0], F_GETFL);
    ::fcntl(g_pipe[0], F_SETFL, flags | O_NONBLOCK);
    ControlSignal stale;
    while (::read(g_pipe[0], &stale, sizeof stale) > 0) {
    }
    ::fcntl(g_pipe[0], F_SETFL, flags);

    receiver_ = std::move(receiver);
    try {
        thread_ = std::thread([this] {
            nameThisThread("qn-signals");
            run();
        });
    } catch (const std::system_error& e) {
        g_inUse = false;
        return e.code().value();
    }
    struct sigaction sa {};
    sa.sa_sigaction = onSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : signals) {
        struct sigaction old {};
        if (::sigaction(sig, &sa, &old) != 0) {
            const int e = errno;
            stop();
            return e;
        }
        signals_.push_back(sig);
        previous_.push_back(old);
    }
    return 0;
}

void ControlSignals::stop() {
    if (!thread_.joinable()) return;
    for (size_t i = 0; i < signals_.size(); ++i) ::sigaction(signals_[i], &previous_[i], nullptr);
    signals_.clear();
    previous_.clear();
    // The reader keeps draining, so a full pipe frees up again.
    const ControlSignal end{kEndOfThread, 0, 0};
    while (::write(g_pipe[1], &end, sizeof end) < 0 && (errno == EAGAIN || errno == EINTR)) ::usleep(1000);
    thread_.join();
    receiver_ = nullptr;
    g_inUse = false;
}

void ControlSignals::run() {
    for (;;) {
        ControlSignal s;
        const ssize_t n = ::read(g_pipe[0], &s, sizeof s);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof s) || s.signo == kEndOfThread) return;
        receiver_(s);
    }
}

}  // namespace quelnet
