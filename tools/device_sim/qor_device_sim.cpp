// qor_device_sim: plays Qor devices on UDP (see --help).
#include <poll.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/device_sim/device_sim.h"
#include "tools/device_sim/device_sim_serial.h"

namespace {

// Writes output lines to standard output on a thread of its own, so that a
// reader that falls behind never stalls the devices. At most kMaxLines wait;
// beyond that lines are counted and dropped.
class LineWriter {
public:
    static constexpr std::size_t kMaxLines = 1'000'000;

    LineWriter() : thread_([this] { run(); }) {}
    // closing_ is set under the mutex so that run() cannot miss it between testing the condition
    // and going to sleep. Lines already queued are still written before the join returns.
    ~LineWriter() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void add(std::string_view line) {
        {
            std::lock_guard lock(mutex_);
            // When the queue is full the new line is given up, not the oldest, so what is already
            // waiting keeps its order without gaps.
            if (lines_.size() >= kMaxLines) {
                ++dropped_;
                return;
            }
            lines_.emplace_back(line);
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return closing_ || !lines_.empty(); });
            // With lines still waiting at closing time the loop writes them first and returns on
            // its next round.
            if (lines_.empty() && closing_) return;
            std::deque<std::string> batch;
            // Taking the whole queue in one swap lets the slow writing below run without the lock,
            // so add() waits only for another short push or this swap.
            batch.swap(lines_);
            const std::size_t dropped = dropped_;
            dropped_ = 0;
            lock.unlock();
            std::string text;
            // The notice comes before the batch although the dropped lines came after it: with
            // 1,000,000 lines waiting and 3 more added, "error 3 output lines dropped" is printed
            // first.
            if (dropped != 0) text += "error " + std::to_string(dropped) + " output lines dropped\n";
            for (const auto& l : batch) (text += l) += '\n';
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> lines_;
    std::size_t dropped_ = 0;
    bool closing_ = false;
    // Declared last because the thread starts at once and run() uses the members above, which must
    // exist by then.
    std::thread thread_;
};

// Reads standard input line by line and posts each line to the io_context.
// Polls with a short time-out so that it can be stopped and joined.
class InputReader {
public:
    // Both callbacks run on the thread that runs the io_context, not on the reading thread. The
    // posted handlers hold this, so they must not run after the reader is destroyed.
    InputReader(asio::io_context& io, std::function<void(std::string)> onLine, std::function<void()> onEnd)
        : io_(io), onLine_(std::move(onLine)), onEnd_(std::move(onEnd)), thread_([this] { run(); }) {}
    ~InputReader() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        std::string pending;
        char buf[4096];
        while (!stop_) {
            pollfd fd{STDIN_FILENO, POLLIN, 0};
            const int r = ::poll(&fd, 1, 100);
            if (r < 0 && errno != EINTR) break;
            if (r <= 0) continue;
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            // One read may bring several lines or a part of one: "ab\ncd" posts "ab" and keeps
            // "cd" for the next read.
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                asio::post(io_, [this, line = pending.substr(0, nl)] { onLine_(line); });
                pending.erase(0, nl + 1);
            }
            if (pending.size() > 65536) pending.clear();  // no line is that long
        }
        if (stop_) return;
        // A last line without a line end still counts as a command. onEnd_ is posted after it, so
        // that command is carried out before the end of input can stop the io_context.
        if (!pending.empty()) asio::post(io_, [this, line = pending] { onLine_(line); });
        asio::post(io_, [this] { onEnd_(); });
    }

    asio::io_context& io_;
    std::function<void(std::string)> onLine_;
    std::function<void()> onEnd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace quelnet::sim;
    // Without this, a reader that closes its end of the output pipe would kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (const auto rc = runSerialSimIfAsked(argc, argv)) return *rc;
    SimOptions options;
    std::string error;
    bool help = false;
    if (!parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error, help)) {
        std::fprintf(stderr, "qor_device_sim: %s\n(--help lists the options)\n", error.c_str());
        return 2;
    }
    if (help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }

    asio::io_context io;
    int rc = 0;
    {
        // Declared before the simulator, whose output callback refers to it, so it is destroyed
        // later and still takes lines written while the simulator shuts down.
        LineWriter writer;
        // Copied now because options is moved from on the next line.
        const bool exitOnEof = options.exitOnEof;
        DeviceSim sim(io, std::move(options), [&writer](std::string_view line) { writer.add(line); });
        sim.onQuit = [&io] { io.stop(); };
        if (!sim.start(error)) {
            std::fprintf(stderr, "qor_device_sim: %s\n", error.c_str());
            rc = 1;
        } else {
            asio::signal_set signals(io, SIGINT, SIGTERM);
            signals.async_wait([&io](const asio::error_code& ec, int) {
                // Destroying the signal set also completes this wait, with an error, which must
                // not count as a signal.
                if (!ec) io.stop();
            });
            // Declared after sim, so its thread is joined before sim, which the line callback
            // uses, goes away.
            InputReader input(
                io, [&sim](const std::string& line) { sim.command(line); },
                [&io, exitOnEof] {
                    if (exitOnEof) io.stop();
                });
            io.run();
            sim.stop();
        }
    }
    return rc;
}
