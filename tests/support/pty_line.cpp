/*
 * Plays the far end of a serial line with pseudo-terminals. PtyLine owns one master descriptor and
 * the link to its terminal side; bytes read but not yet used wait in pending_, which read and
 * readFrame share. PtyBridge joins two such lines with a relay thread that an eventfd stops, so
 * the thread has to end before the masters are closed. The last two functions turn hex text into
 * framed bytes to send over such a line.
 */
#include "tests/support/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>

#include "telegram/array.h"
#include "telegram/frame.h"
#include "telegram/hex_text.h"

namespace quelnet::test {

PtyLine::PtyLine(std::string link) : link_(std::move(link)) { openPair(); }

PtyLine::~PtyLine() { hangUp(); }

void PtyLine::openPair() {
    int slave = -1;
    char name[128] = {};
    // On failure no link is made and ok() stays false.
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
        master_ = -1;
        return;
    }
    // Only the gateway holds the terminal side, so that closing the master hangs it up.
    ::close(slave);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Child processes (the gateway, the simulator) must not keep the line up.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    // The link is made under a second name and renamed over the real one, so an existing link is
    // replaced in one step.
    const std::string tmp = link_ + ".new";
    ::unlink(tmp.c_str());
    if (::symlink(name, tmp.c_str()) != 0 || ::rename(tmp.c_str(), link_.c_str()) != 0) std::perror("pty link");
    // Leftover bytes of the previous line must not become the start of the first frame on the new
    // one.
    pending_.clear();
}

void PtyLine::hangUp() {
    // The device node goes with the line (as an unplugged adapter's does):
    // a freed terminal number may soon belong to another test's line.
    ::unlink(link_.c_str());
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

void PtyLine::reconnect() {
    hangUp();
    openPair();
}

// The master is non-blocking, so a full line makes write fail and the loop waits up to 20 ms for
// room. After 100 tries, partial writes included, the rest is dropped without a report.
void PtyLine::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    for (int tries = 0; done < bytes.size() && tries < 100; ++tries) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 20);
        }
    }
}

// Bytes left in pending_ come first and count towards `want`. A wait of 0 returns just those, and
// a call may return more than `want`, because up to 512 bytes are taken at once.
std::vector<std::uint8_t> PtyLine::read(std::chrono::milliseconds wait, std::size_t want) {
    std::vector<std::uint8_t> out;
    out.swap(pending_);
    const auto end = std::chrono::steady_clock::now() + wait;
    while (out.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || master_ < 0) break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        std::uint8_t buf[512];
        // With the terminal side closed, poll returns at once and read fails, so the loop would
        // spin; the poll on descriptor -1 below is a plain 20 ms pause.
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) out.insert(out.end(), buf, buf + n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // No terminal side open at the moment (the gateway is reopening).
            pollfd none{-1, 0, 0};
            ::poll(&none, 1, 20);
        }
    }
    return out;
}

namespace {
// Length of the first complete frame at the start of `b` (after skipping to a start), 0 when none yet.
std::size_t frameEnd(const std::vector<std::uint8_t>& b, std::size_t& start) {
    // The result is an index counted from b[0], skipped bytes included: two stray bytes before a
    // 6-byte frame give start 2 and result 8.
    for (start = 0; start + 1 < b.size(); ++start)
        if (b[start] == 0x10 && (b[start + 1] == 0x02 || b[start + 1] == 0x01)) break;
    if (start + 1 >= b.size()) return 0;
    const std::uint8_t endByte = b[start + 1] == 0x02 ? 0x03 : 0x04;
    const std::size_t checks = endByte == 0x03 ? 1 : 2;
    for (std::size_t i = start + 2; i + 1 < b.size(); ++i) {
        if (b[i] != 0x10) continue;
        // A doubled 10 is data, so both bytes are passed over. In 10 02 10 10 03 the second 10 and
        // the 03 would otherwise look like the end.
        if (b[i + 1] == 0x10) {
            ++i;
            continue;
        }
        // The end mark alone is not enough: 10 02 41 10 03 gives 0 until the check byte arrives,
        // then 6.
        if (b[i + 1] == endByte) return i + 2 + checks <= b.size() ? i + 2 + checks : 0;
    }
    return 0;
}
}  // namespace

std::vector<std::uint8_t> PtyLine::readFrame(std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    // A zero wait fetches what an earlier call left over, without touching the line.
    std::vector<std::uint8_t> got = read(std::chrono::milliseconds(0));
    for (;;) {
        std::size_t start = 0;
        if (const std::size_t e = frameEnd(got, start)) {
            std::vector<std::uint8_t> frame(got.begin() + static_cast<std::ptrdiff_t>(start),
                                            got.begin() + static_cast<std::ptrdiff_t>(e));
            // Bytes behind the frame are kept for the next call; bytes before its start are
            // dropped.
            pending_.assign(got.begin() + static_cast<std::ptrdiff_t>(e), got.end());
            return frame;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // A partial frame survives the timeout, so a later call can complete it.
            pending_ = got;
            return {};
        }
        // read begins by taking pending_ back, so the bytes are parked there first. Asking for one
        // more than is held makes it return as soon as anything new arrives.
        pending_ = got;
        got = read(std::min(left, std::chrono::milliseconds(50)), got.size() + 1);
    }
}

PtyBridge::PtyBridge(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    // The eventfd has to exist before the thread starts, because relay polls it.
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    start();
}

PtyBridge::~PtyBridge() {
    hangUp();
    ::close(stop_);
}

bool PtyBridge::ok() const { return a_.ok() && b_.ok() && stop_ >= 0; }

void PtyBridge::start() { thread_ = std::thread([this] { relay(); }); }

// The relay works on copies of the descriptor numbers, so it is joined before the masters close; a
// reused number could otherwise belong to something else.
void PtyBridge::hangUp() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
        thread_.join();
        // Reading sets the eventfd back to zero. Left signalled, it would end the next relay
        // thread on its first pass.
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t m = ::read(stop_, &value, sizeof value);
    }
    a_.hangUp();
    b_.hangUp();
}

void PtyBridge::reconnect() {
    hangUp();
    a_.reconnect();
    b_.reconnect();
    // Started last, since relay fetches the two master descriptors once, at its beginning.
    start();
}

void PtyBridge::relay() {
    const int ends[2] = {a_.master(), b_.master()};
    for (;;) {
        // The array is rebuilt on each pass with revents at 0, so nothing looks ready after an
        // interrupted poll.
        pollfd p[3] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(p, 3, 1000) < 0 && errno != EINTR) return;
        if (p[2].revents & POLLIN) return;
        bool idle = true;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            std::uint8_t buf[512];
            const ssize_t n = ::read(ends[i], buf, sizeof buf);
            if (n <= 0) continue;
            idle = false;
            // What the other side cannot take (its port is not open) is lost, as on a cable.
            [[maybe_unused]] const ssize_t w = ::write(ends[1 - i], buf, static_cast<std::size_t>(n));
        }
        // A side whose port is closed reports a hang-up until it is opened again.
        if (idle) {
            // poll reports a hang-up even though it was not asked for, so without this pause a
            // closed side would keep the thread busy.
            pollfd none{-1, 0, 0};
            ::poll(&none, 1, 20);
        }
    }
}

std::vector<std::uint8_t> qorFrameOf(const std::string& hex) {
    Array t;
    parseHexText(hex, t);
    std::vector<std::uint8_t> out(qorFrameCapacity(t.size()));
    // The argument is evaluated before the resize, so the frame is built into the full capacity
    // and then cut to its real length.
    out.resize(buildQorFrame(t.span(), out));
    return out;
}

std::vector<std::uint8_t> eqorFrameOf(const std::string& hex) {
    Array t;
    parseHexText(hex, t);
    std::vector<std::uint8_t> out(eqorFrameCapacity(t.size()));
    out.resize(buildEqorFrame(t.span(), out));
    return out;
}

}  // namespace quelnet::test
