/*
 * Plays a modem on the master side of a pseudo-terminal. The constructor sets up the terminal pair
 * and starts a thread in run(), which reads the master and hands each byte to onByte(); there
 * bytes become command lines or an SMS text, and handleLine() picks the answer to a command.
 * Answers and unasked messages leave through sayLocked(). Recorded lines, SIM state and the
 * misbehaviour switches are shared with the calling threads under mutex_, and changed_ wakes the
 * waiting methods once new bytes have been handled.
 */
#include "tools/gsm/modem_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quelnet::sim {

ModemSim::ModemSim(ModemOptions options) : options_(std::move(options)), simState_(options_.simState) {
    reference_ = options_.firstMessageReference;
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) {
        error_ = std::string("posix_openpt: ") + std::strerror(errno);
        if (m >= 0) ::close(m);
        return;
    }
    char name[128] = {};
    if (::ptsname_r(m, name, sizeof name) != 0) {
        error_ = std::string("ptsname: ") + std::strerror(errno);
        ::close(m);
        return;
    }
    slavePath_ = name;
    // The line stays raw (no echo, no line editing) also while the gateway has it closed.
    slaveKeep_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slaveKeep_ < 0 || ::tcgetattr(slaveKeep_, &t) != 0) {
        error_ = std::string("slave: ") + std::strerror(errno);
        if (slaveKeep_ >= 0) ::close(slaveKeep_);
        slaveKeep_ = -1;
        ::close(m);
        return;
    }
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(slaveKeep_, TCSANOW, &t);
    // The destructor writes to this pipe to get run() out of its poll at once instead of after the
    // time-out.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        ::close(slaveKeep_);
        slaveKeep_ = -1;
        ::close(m);
        return;
    }
    // Never blocks in a write while the gateway does not read.
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    // Set only when every step has succeeded, so after an early return ok() is false and no thread
    // runs. It must come before the thread, which polls it.
    master_ = m;
    thread_ = std::thread([this] { run(); });
}

ModemSim::~ModemSim() {
    if (thread_.joinable()) {
        const char b = 'x';
        (void)!::write(wake_[1], &b, 1);
        // The join comes before the descriptors are closed, because run() uses them until it
        // returns.
        thread_.join();
    }
    for (int fd : {master_, slaveKeep_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

std::vector<std::string> ModemSim::lines() const {
    std::lock_guard g(mutex_);
    return lines_;
}

std::string ModemSim::received() const {
    std::lock_guard g(mutex_);
    return received_;
}

std::size_t ModemSim::lineCount() const {
    std::lock_guard g(mutex_);
    return lines_.size();
}

// The condition is tested before the first wait, so a line that is already there is found at once.
// To skip earlier equal lines, take lineCount() before an action and pass it as from: with 3 lines
// recorded, from = 3 looks at new ones only.
int ModemSim::waitForLine(const std::string& line, std::chrono::milliseconds timeout, std::size_t from) const {
    std::unique_lock lock(mutex_);
    int found = -1;
    changed_.wait_for(lock, timeout, [&] {
        for (std::size_t i = from; i < lines_.size(); ++i)
            if (lines_[i] == line) {
                found = static_cast<int>(i);
                return true;
            }
        return false;
    });
    return found;
}

bool ModemSim::waitForCount(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= n; });
}

void ModemSim::sysstart() {
    std::lock_guard g(mutex_);
    textMode_ = false;
    promptOwed_ = false;
    // A modem set up as READY needs no PIN after a restart either.
    simState_ = options_.simState == "READY" ? "READY" : "SIM PIN";
    sayLocked("\r\n^SYSSTART\r\n");
}

void ModemSim::setSilent(bool on) {
    std::lock_guard g(mutex_);
    options_.silent = on;
}

void ModemSim::holdPrompt(bool on) {
    std::lock_guard g(mutex_);
    held_ = on;
    // promptOwed_ remembers an AT+CMGS accepted while the prompt was held. Releasing sends that
    // prompt once, and sends nothing if no command is waiting for it.
    if (!on && promptOwed_) {
        promptOwed_ = false;
        sayLocked("\r\n> ");
    }
}

void ModemSim::refuseNumbers(bool on) {
    std::lock_guard g(mutex_);
    refuse_ = on;
}

void ModemSim::refuseTexts(bool on) {
    std::lock_guard g(mutex_);
    refuseTexts_ = on;
}

void ModemSim::setTrace(std::function<void(bool, const std::string&)> trace) {
    std::lock_guard g(mutex_);
    trace_ = std::move(trace);
}

void ModemSim::say(const std::string& text) {
    std::lock_guard g(mutex_);
    sayLocked(text);
}

void ModemSim::sayLocked(const std::string& text) {
    // Tested here, so silence covers every answer while lines are still recorded and states still
    // change.
    if (options_.silent) return;
    // The trace runs with mutex_ held, so it must not call a method of this class that locks it.
    if (trace_) trace_(false, text);
    std::lock_guard w(writeMutex_);
    std::size_t done = 0;
    while (done < text.size()) {
        // The master does not block, so a write may take only part of the text; done marks where
        // to go on.
        const ssize_t n = ::write(master_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // The gateway is not reading; a real modem's output would be lost as well.
            pollfd p{master_, POLLOUT, 0};
            // Gives up the rest after 100 ms without room, since the caller holds mutex_ and would
            // keep all other methods waiting.
            if (::poll(&p, 1, 100) <= 0) return;
        }
    }
}

void ModemSim::run() {
    char buf[256];
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int r = ::poll(fds, 2, 1000);
        if (r < 0 && errno != EINTR) return;
        // Tested before the input, so that steady traffic cannot keep the thread from ending.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            // Held for the whole chunk: a waiting caller sees its lines only after their answers
            // have been dealt with.
            std::lock_guard g(mutex_);
            if (trace_) trace_(true, std::string(buf, static_cast<std::size_t>(n)));
            // The size is tested before appending, so the record can pass 1 MiB by up to 255 bytes
            // and then stops growing.
            if (received_.size() < (1u << 20)) received_.append(buf, static_cast<std::size_t>(n));
            for (ssize_t i = 0; i < n; ++i) onByte(buf[i]);
            changed_.notify_all();
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // No slave open apart from ours: nothing to read yet.
            ::poll(nullptr, 0, 20);
        }
    }
}

// Called with mutex_ held.
void ModemSim::onByte(char c) {
    // In text mode a line end is part of the text, so an SMS of several lines becomes one entry in
    // lines_.
    if (textMode_) {
        if (line_.empty() && c == '\n') return;  // the rest of the command's line end
        line_ += c;
        // Ctrl-Z sends the text and Escape cancels it. Either one is kept in the recorded entry
        // and leads back to command mode, also when the text is refused.
        if (c == '\x1A' || c == '\x1B') {
            lines_.push_back(std::exchange(line_, {}));
            textMode_ = false;
            if (c == '\x1A' && refuseTexts_) sayLocked("\r\n+CMS ERROR: 500\r\n");
            else if (c == '\x1A') sayLocked("\r\n+CMGS: " + std::to_string(reference_++) + "\r\n\r\nOK\r\n");
            else sayLocked("\r\nOK\r\n");
        }
        return;
    }
    if (c == '\r' || c == '\n') {
        // With "\r\n" the "\r" ends the command and the "\n" finds an empty line, which is not
        // recorded.
        if (line_.empty()) return;
        // line_ is emptied before handleLine(), which may switch to text mode, where line_
        // collects the SMS text.
        const std::string done = std::exchange(line_, {});
        lines_.push_back(done);
        handleLine(done);
        return;
    }
    // Bytes beyond 4096 are dropped, but the line still ends at its line end and is handled in its
    // shortened form.
    if (line_.size() < 4096) line_ += c;
}

// Called with mutex_ held.
void ModemSim::handleLine(const std::string& line) {
    auto ok = [this] { sayLocked("\r\nOK\r\n"); };
    if (line == "ATE0" || line == "ATE1" || line == "AT" || line == "AT+CMGF=1" || line == "AT^SSMSS=1") {
        ok();
    } else if (line == "AT+CPIN?") {
        sayLocked("\r\n+CPIN: " + simState_ + "\r\n\r\nOK\r\n");
    } else if (line.rfind("AT+CPIN=", 0) == 0) {
        // "AT+CPIN=" has 8 characters, so "AT+CPIN=1234" gives "1234". A code counts only in the
        // state that asks for it; once the SIM is READY, even the right PIN gets the error.
        const std::string given = line.substr(8);
        if (simState_ == "SIM PIN" && given == options_.pin) {
            simState_ = "READY";
            ok();
        } else if (simState_ == "SIM PUK" && given == options_.puk) {
            simState_ = "READY";
            ok();
        } else {
            sayLocked("\r\n+CME ERROR: 16\r\n");
        }
    } else if (line.rfind("AT+CPMS=", 0) == 0) {
        sayLocked("\r\n+CPMS: 0,25,0,25,0,25\r\n\r\nOK\r\n");
    } else if (line.rfind("AT+CMGS=", 0) == 0) {
        if (refuse_ || simState_ != "READY") {
            sayLocked("\r\n+CMS ERROR: 304\r\n");
            return;
        }
        // Text mode starts even when the prompt is held, so a text sent without waiting for the
        // prompt is taken as a text and not as commands.
        textMode_ = true;
        if (held_) promptOwed_ = true;
        else sayLocked("\r\n> ");
    } else {
        sayLocked("\r\nERROR\r\n");
    }
}

}  // namespace quelnet::sim
