/*
 * Configures a termios line, moves bytes over it with poll() waits and turns failing system calls
 * into SerialException. Opening prepares a guarded descriptor, hands it to the port and takes a
 * baseline of the driver's error counters; reads then report how those counters have changed.
 * Closing resets this shared state and is also the cleanup when opening fails late. Nothing here
 * locks that state, so opening or closing must not overlap with other calls on the same port.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/event_fd.h"

namespace quelnet {

// EWOULDBLOCK is what flock reports when another open holds the lock, hence access denied. Refused
// settings (EINVAL), hang-ups (EIO) and write deadlines (ETIMEDOUT) land in the default.
int serialErrorCode(int err) {
    switch (err) {
        case ENOENT:
        case ENXIO:
        case ENODEV: return kSerialNoSuchPort;
        case EBUSY:
        case EACCES:
        case EWOULDBLOCK: return kSerialAccessDenied;
        default: return kSerialOtherError;
    }
}

namespace {
std::string errnoText(int err, std::string_view detail) {
    std::string text = std::strerror(err);
    if (!detail.empty()) {
        text += " (";
        text += detail;
        text += ")";
    }
    return text;
}

bool speedOf(int baud, speed_t& out) {
    struct Entry {
        int baud;
        speed_t speed;
    };
    // Rates are paired with constants because termios does not promise that a B constant equals
    // its number. Only exact matches count: 12345 is refused, not rounded.
    static constexpr Entry kSpeeds[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},         {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},       {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},     {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    };
    for (const Entry& e : kSpeeds)
        if (e.baud == baud) {
            out = e.speed;
            return true;
        }
    return false;
}

// Closes the descriptor unless released: an open that fails half way leaves nothing open.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

bool sameApartFromFraming(const termios& a, const termios& b) {
    const tcflag_t framing = CSIZE | PARENB | PARODD | CMSPAR;
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           (a.c_cflag & ~framing) == (b.c_cflag & ~framing) && cfgetospeed(&a) == cfgetospeed(&b) &&
           cfgetispeed(&a) == cfgetispeed(&b);
}

bool readCounters(int fd, LineCounters& out) {
    serial_icounter_struct c{};
    if (::ioctl(fd, TIOCGICOUNT, &c) != 0) return false;
    out = {c.frame, c.overrun, c.parity, c.brk, c.buf_overrun};
    return true;
}
}  // namespace

SerialException::SerialException(int err, std::string_view detail)
    : std::runtime_error(errnoText(err, detail)), errno_(err) {}

std::string applyLineSettings(termios& t, const LineSettings& s) {
    speed_t speed{};
    if (!speedOf(s.baud, speed)) return "Baudrate " + std::to_string(s.baud) + " wird nicht unterstützt.";
    // Must come before the choices below: cfmakeraw itself sets 8 data bits without parity and
    // would undo them.
    cfmakeraw(&t);
    // The cases below only set bits, so leftovers of the port's previous settings have to go
    // first.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    switch (s.dataBits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        case 8: t.c_cflag |= CS8; break;
        default: return "Datenbits " + std::to_string(s.dataBits) + " werden nicht unterstützt.";
    }
    switch (s.parity) {
        case kParityNone: break;
        case kParityEven: t.c_cflag |= PARENB; break;
        case kParityOdd: t.c_cflag |= PARENB | PARODD; break;
        // CMSPAR makes the parity bit constant; PARODD then picks its value, 1 for mark and 0 for
        // space.
        case kParityMark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case kParitySpace: t.c_cflag |= PARENB | CMSPAR; break;
        default: return "Paritätscode " + std::to_string(s.parity) + " wird nicht unterstützt.";
    }
    if (s.parity != kParityNone) t.c_iflag |= INPCK;
    switch (s.stopBits) {
        case kStopOne: break;
        case kStopTwo: t.c_cflag |= CSTOPB; break;
        default: return "Stoppbitcode " + std::to_string(s.stopBits) + " wird nicht unterstützt.";
    }
    switch (s.flow) {
        case kFlowNone: break;
        case kFlowCtsRts: t.c_cflag |= CRTSCTS; break;
        case kFlowXonXoff:
            // The driver now consumes incoming 0x11 and 0x13 as start and stop, so payload bytes
            // of these values do not reach read().
            t.c_iflag |= IXON | IXOFF;
            t.c_cc[VSTART] = 0x11;
            t.c_cc[VSTOP] = 0x13;
            break;
        default: return "Flusssteuerungscode " + std::to_string(s.flow) + " wird nicht unterstützt.";
    }
    // With VMIN 1 a non-blocking read of an empty queue fails with EAGAIN. With VMIN 0 it could
    // return 0, which read() takes for end of file.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return {};
}

std::string serialDevicePath(std::string_view comDevice, int comPort) {
    if (!comDevice.empty()) return std::string(comDevice);
    return "/dev/ttyS" + std::to_string(comPort - 1);
}

std::string_view lineErrorName(unsigned bits) {
    switch (bits) {
        case 0x0001: return "CE_RXOVER";
        case 0x0002: return "CE_OVERRUN";
        case 0x0004: return "CE_RXPARITY";
        case 0x0008: return "CE_FRAME";
        case 0x0010: return "CE_BREAK";
        case 0x0100: return "CE_TXFULL";
        case 0x0200: return "CE_PTO";
        case 0x0400: return "CE_IOE";
        case 0x0800: return "CE_DNS";
        case 0x1000: return "CE_OOP";
        case 0x8000: return "CE_MODE";
        default: return {};
    }
}

unsigned lineErrorBits(const LineCounters& before, const LineCounters& after) {
    unsigned bits = 0;
    // Tested for difference, not growth, so a counter that wraps still registers. Overrun going
    // from 4 to 6 and frame from 0 to 1 give 0x0002 | 0x0008 = 0x000A; the number of errors is
    // lost.
    if (after.bufOverrun != before.bufOverrun) bits |= kLineRxOver;
    if (after.overrun != before.overrun) bits |= kLineOverrun;
    if (after.parity != before.parity) bits |= kLineParity;
    if (after.frame != before.frame) bits |= kLineFrame;
    if (after.brk != before.brk) bits |= kLineBreak;
    return bits;
}

SerialPort::~SerialPort() { close(); }

void SerialPort::open(const std::string& path, const LineSettings& settings) {
    close();
    // O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the line from becoming
    // the controlling terminal, and O_CLOEXEC closes the descriptor on exec.
    FdGuard guard{::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    if (guard.fd < 0) throw SerialException(errno);
    // TIOCEXCL keeps other opens out (root excepted); flock also tells
    // processes of root and users of the same lock apart.
    if (::ioctl(guard.fd, TIOCEXCL) != 0) throw SerialException(errno);
    if (::flock(guard.fd, LOCK_EX | LOCK_NB) != 0) throw SerialException(errno);
    termios t{};
    if (::tcgetattr(guard.fd, &t) != 0) throw SerialException(errno);
    const std::string refused = applyLineSettings(t, settings);
    if (!refused.empty()) throw SerialException(EINVAL, refused);
    if (::tcsetattr(guard.fd, TCSANOW, &t) != 0) {
        // tcsetattr fails when none of the changes took. A device that keeps
        // its own character framing (a pseudo-terminal forces 8 bits without
        // parity) refuses exactly that on a second open; everything else must be as asked.
        const int err = errno;
        termios now{};
        if (err != EINVAL || ::tcgetattr(guard.fd, &now) != 0 || !sameApartFromFraming(now, t))
            throw SerialException(err);
    }
    // From here the port owns the descriptor, so later failures must go through close() instead of
    // the guard.
    fd_ = guard.release();
    path_ = path;
    try {
        setModemLines(true, true);
        purge();
    } catch (...) {
        close();
        throw;
    }
    // Errors counted before this point belong to the baseline and are not reported. A device
    // without counters still opens; its reads just carry no error bits.
    countersKnown_ = readCounters(fd_, counters_);
}

void SerialPort::close() {
    if (fd_ < 0) return;
    ::close(fd_);  // also drops the flock
    fd_ = -1;
    countersKnown_ = false;
}

void SerialPort::setModemLines(bool dtr, bool rts) {
    auto apply = [this](unsigned long request, int bits) {
        if (bits == 0 || ::ioctl(fd_, request, &bits) == 0) return;
        // Pseudo-terminals have no modem lines.
        if (errno == ENOTTY) return;
        throw SerialException(errno);
    };
    // Each request touches only the bits it names: (true, false) sets DTR here and clears RTS in
    // the next call, while an empty mask is skipped.
    apply(TIOCMBIS, (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0));
    apply(TIOCMBIC, (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS));
}

void SerialPort::purge() {
    if (::tcflush(fd_, TCIOFLUSH) != 0) throw SerialException(errno);
}

termios SerialPort::settings() const {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) throw SerialException(errno);
    return t;
}

// Moves the baseline on, so the same error is not reported twice. A failed query turns reporting
// off until the next open.
unsigned SerialPort::takeLineErrors() {
    if (!countersKnown_) return 0;
    LineCounters now;
    if (!readCounters(fd_, now)) {
        countersKnown_ = false;
        return 0;
    }
    const unsigned bits = lineErrorBits(counters_, now);
    counters_ = now;
    return bits;
}

SerialRead SerialPort::read(std::span<std::uint8_t> buffer, const EventFd& stop, std::chrono::milliseconds wait) {
    if (fd_ < 0) throw SerialException(EBADF);
    pollfd p[2] = {{fd_, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    const int r = ::poll(p, 2, static_cast<int>(wait.count()));
    if (r < 0) {
        if (errno == EINTR) return {};
        throw SerialException(errno);
    }
    // Stop wins over waiting bytes, which stay in the queue. The event is not reset here.
    if (p[1].revents & POLLIN) return {SerialRead::Stopped, 0, 0};
    if (r == 0) return {};
    if (p[0].revents & POLLNVAL) throw SerialException(EBADF);
    // Only noted for now: bytes that arrived before a hang-up are still delivered, and the failure
    // surfaces once nothing is left to read.
    const bool hungUp = (p[0].revents & (POLLHUP | POLLERR)) != 0;
    if (buffer.empty()) {
        if (hungUp) throw SerialException(EIO, "hang-up");
        return {};
    }
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    // Counters are queried only when bytes arrive, so errors during idle calls show up with the
    // next data.
    if (n > 0) return {SerialRead::Data, static_cast<std::size_t>(n), takeLineErrors()};
    // A hung-up line reads 0 (or fails) again and again: that is a failure, not "nothing".
    if (n == 0) throw SerialException(EIO, "end of file");
    if (errno == EAGAIN || errno == EINTR) {
        if (hungUp) throw SerialException(EIO, "hang-up");
        return {};
    }
    throw SerialException(errno);
}

// Returns once the driver has accepted all bytes, which may be before they are on the wire. Ten
// bytes get 10 * 100 + 1 = 1001 ms for the whole call, not per attempt.
void SerialPort::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) throw SerialException(EBADF);
    // A bound on a system wait, measured on the monotonic clock.
    const auto deadline = std::chrono::steady_clock::now() + writeDeadline(bytes.size());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) throw SerialException(errno);
        // Rounded up so that a remaining 0.4 ms becomes a 1 ms wait; truncated to 0 it would count
        // as expired too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw SerialException(ETIMEDOUT, "write deadline");
        pollfd p{fd_, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        // A timeout (0) goes round again, so one more write is tried before the deadline check can
        // end the call.
        if (r < 0 && errno != EINTR) throw SerialException(errno);
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) throw SerialException(EIO, "hang-up");
    }
}

}  // namespace quelnet
