// The serial port layer on pseudo-terminal pairs: the port opens the
// terminal side, the test plays the line on the master side. A pty keeps the
// speed and CRTSCTS it is given but forces CS8 without parity, so parity is
// checked on the settings builder.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_fd.h"
#include "platform/serial_port.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal pair with the test holding only the master. The constructor cannot report a
// failed openpty, so an empty path is the sign that there is no line to open.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty() {
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        path = name;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        // The test keeps the terminal side open only while it needs it: a
        // second descriptor of its own would hold the line up after the master closes.
        ::close(slave);
        slave = -1;
    }
    ~Pty() { closeMaster(); }
    // Closing the master is a hang-up for whoever has the terminal side open. The -1 left behind
    // lets a test call this early and the destructor call it again without closing the descriptor
    // twice.
    void closeMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    // Reads from the master what arrives within `wait`.
    std::vector<std::uint8_t> readMaster(std::size_t want, std::chrono::milliseconds wait = 2000ms) {
        std::vector<std::uint8_t> out;
        const auto end = std::chrono::steady_clock::now() + wait;
        // May return more than `want`, since one read takes up to 256 bytes, and fewer when the
        // time runs out. With `want` 0 the loop is never entered and nothing is read.
        while (out.size() < want && std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            // Waiting in 50 ms slices brings the loop back to its deadline check, so a silent line
            // delays the return by about one slice at most.
            if (::poll(&p, 1, 50) <= 0) continue;
            std::uint8_t buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
};

// Rests on the member defaults of LineSettings. The first row of the table below pins them: 38400
// baud, even parity, 8 data bits, one stop bit, no CTS/RTS. Changing a default changes this mode.
LineSettings rs232() { return {}; }
LineSettings lonGateway() { return {38400, kParityNone, 8, kStopOne, kFlowCtsRts}; }
LineSettings modem() { return {115200, kParityNone, 8, kStopOne, kFlowNone}; }

TEST(SerialSettings, TableOfLineSettings) {
    struct Case {
        const char* name;
        LineSettings settings;
        speed_t speed;
        // Bits that must be on afterwards; `cflagClear` holds those that must be off. A control
        // bit named in neither is checked only by the separate size and CLOCAL/CREAD expectations.
        tcflag_t cflagSet;
        tcflag_t cflagClear;
        tcflag_t iflagSet;
    };
    const Case cases[] = {
        {"RS232 adapter", rs232(), B38400, PARENB | CS8, PARODD | CMSPAR | CSTOPB | CRTSCTS, INPCK},
        {"LON gateway", lonGateway(), B38400, CRTSCTS | CS8, PARENB | CSTOPB, 0},
        {"GSM modem", modem(), B115200, CS8, PARENB | CSTOPB | CRTSCTS, 0},
        {"odd", {9600, kParityOdd, 8, kStopOne, kFlowNone}, B9600, PARENB | PARODD, CMSPAR, INPCK},
        {"mark", {9600, kParityMark, 8, kStopOne, kFlowNone}, B9600, PARENB | PARODD | CMSPAR, 0, INPCK},
        {"space", {9600, kParitySpace, 8, kStopOne, kFlowNone}, B9600, PARENB | CMSPAR, PARODD, INPCK},
        {"two stop bits, 7 bits", {19200, kParityNone, 7, kStopTwo, kFlowNone}, B19200, CSTOPB | CS7, PARENB, 0},
        {"XON/XOFF", {38400, kParityNone, 8, kStopOne, kFlowXonXoff}, B38400, CS8, CRTSCTS, IXON | IXOFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        termios t{};
        // The structure starts out with cooked-mode flags and unwanted line bits, so a builder
        // that only sets bits and clears none fails. The RS232 row, for instance, has to remove
        // CRTSCTS, PARODD and CSTOPB.
        t.c_lflag = ICANON | ECHO | ISIG;
        t.c_oflag = OPOST;
        t.c_iflag = ICRNL | IXON;
        t.c_cflag = CRTSCTS | PARODD | CSTOPB;
        ASSERT_EQ(applyLineSettings(t, c.settings), "");
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & c.cflagSet, c.cflagSet);
        EXPECT_EQ(t.c_cflag & c.cflagClear, 0u);
        // The size is a field of several bits, not a flag: on Linux the CS7 bit is also part of
        // CS8, so the subset check above would accept 8 bits where 7 were asked. Rows that name no
        // size, such as "odd", expect CS8.
        EXPECT_EQ(t.c_cflag & CSIZE, c.cflagSet & CSIZE ? c.cflagSet & CSIZE : CS8);
        // CLOCAL makes the driver ignore the modem status lines and CREAD turns the receiver on;
        // without CREAD no input would arrive.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_iflag & c.iflagSet, c.iflagSet);
        // IXON was set at the start, so every row but XON/XOFF also proves that software flow
        // control is switched off. Left on, it would swallow the bytes 0x11 and 0x13 from the
        // data.
        if (!(c.iflagSet & IXON)) {
            EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
        }
        // Raw: no line editing, no echo, no signals, no output processing.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & ICRNL, 0u);
    }
}

TEST(SerialSettings, CodesTheGatewayNeverUsesAreRefused) {
    // Each row departs in a single field from 38400 baud, no parity, 8 data bits, one stop bit and
    // no flow control, so a refusal can be put down to that field.
    const LineSettings refused[] = {
        {12345, kParityNone, 8, kStopOne, kFlowNone},   // no such speed
        {38400, 7, 8, kStopOne, kFlowNone},             // parity code
        {38400, kParityNone, 9, kStopOne, kFlowNone},   // data bits
        {38400, kParityNone, 8, kStopOneAndHalf, kFlowNone},
        {38400, kParityNone, 8, kStopOne, 2},           // CTS/DTR
        {38400, kParityNone, 8, kStopOne, 3},           // DSR/RTS
        {38400, kParityNone, 8, kStopOne, 4},           // DSR/DTR
        {38400, kParityNone, 8, kStopOne, 6},
    };
    for (const LineSettings& s : refused) {
        termios t{};
        EXPECT_NE(applyLineSettings(t, s), "") << s.baud << " " << s.parity << " " << s.dataBits << " "
                                               << s.stopBits << " " << s.flow;
    }
}

TEST(SerialSettings, ErrnoCodesDevicePathAndErrorNames) {
    // Three outcomes: 2 for a port that is not there, 5 for one that is held or forbidden, 0 for
    // the rest. EWOULDBLOCK is in the second group because flock with LOCK_NB reports a lock held
    // elsewhere that way.
    const std::pair<int, int> codes[] = {{ENOENT, 2}, {ENXIO, 2}, {ENODEV, 2}, {EBUSY, 5},
                                         {EACCES, 5}, {EWOULDBLOCK, 5}, {EIO, 0}, {EINVAL, 0}};
    for (auto [err, code] : codes) EXPECT_EQ(serialErrorCode(err), code) << err;
    const SerialException e(ENOENT);
    EXPECT_EQ(e.errnoValue(), ENOENT);
    EXPECT_EQ(e.code(), kSerialNoSuchPort);
    EXPECT_EQ(e.text(), std::strerror(ENOENT));

    // Port numbers count from 1 and ttyS devices from 0, so port 4 becomes ttyS3. A configured
    // path wins and the number is then ignored.
    EXPECT_EQ(serialDevicePath("", 1), "/dev/ttyS0");
    EXPECT_EQ(serialDevicePath("", 4), "/dev/ttyS3");
    EXPECT_EQ(serialDevicePath("/dev/ttyUSB0", 4), "/dev/ttyUSB0");

    EXPECT_EQ(lineErrorName(kLineParity), "CE_RXPARITY");
    EXPECT_EQ(lineErrorName(0x8000), "CE_MODE");
    // A name belongs to a single error bit. A combination has none, so a caller with several bits
    // has to ask for them one at a time.
    EXPECT_EQ(lineErrorName(kLineOverrun | kLineParity), "");
    EXPECT_EQ(lineErrorName(0), "");
    const LineCounters before{1, 2, 3, 4, 5};
    EXPECT_EQ(lineErrorBits(before, before), 0u);
    // A bit is set for each counter that differs between the two snapshots. Here the second goes
    // from 2 to 3 and the third from 3 to 4, giving overrun and parity; the next line moves the
    // other three.
    EXPECT_EQ(lineErrorBits(before, {1, 3, 4, 4, 5}), kLineOverrun | kLineParity);
    EXPECT_EQ(lineErrorBits(before, {2, 2, 3, 5, 6}), kLineFrame | kLineBreak | kLineRxOver);
}

TEST(SerialPortPty, SpeedAndFlowControlReachTheLine) {
    const std::pair<LineSettings, bool> cases[] = {{rs232(), false}, {lonGateway(), true}, {modem(), false}};
    for (const auto& [settings, crtscts] : cases) {
        Pty pty;
        ASSERT_FALSE(pty.path.empty());
        // Declared after the pty and therefore destroyed before it, so the port goes away while
        // its line is still up.
        SerialPort port;
        port.open(pty.path, settings);
        ASSERT_TRUE(port.isOpen());
        termios other{};
        // On Linux both ends of a pty share one set of terminal attributes, so asking the master
        // shows what the port set on the terminal side.
        ASSERT_EQ(::tcgetattr(pty.master, &other), 0);
        speed_t want{};
        want = settings.baud == 115200 ? B115200 : B38400;
        EXPECT_EQ(cfgetospeed(&other), want);
        EXPECT_EQ((other.c_cflag & CRTSCTS) != 0, crtscts);
        EXPECT_EQ(other.c_lflag & (ICANON | ECHO), 0u);
        // Opened again: the pty keeps its own framing, which is no error.
        port.close();
        EXPECT_NO_THROW(port.open(pty.path, settings));
        EXPECT_TRUE(port.isOpen());
    }
}

TEST(SerialPortPty, OpenErrors) {
    SerialPort port;
    try {
        port.open("/dev/quelnet-no-such-port", rs232());
        FAIL() << "opened a missing port";
    } catch (const SerialException& e) {
        EXPECT_EQ(e.code(), kSerialNoSuchPort);
        EXPECT_EQ(e.errnoValue(), ENOENT);
    }
    EXPECT_FALSE(port.isOpen());

    // Another program holds the port: its own open file with the lock.
    Pty pty;
    // An flock belongs to the open file, not to the process, so a second open in this same process
    // conflicts just as another program's would.
    const int other = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    try {
        port.open(pty.path, rs232());
        FAIL() << "opened a port held by another";
    } catch (const SerialException& e) {
        EXPECT_EQ(e.code(), kSerialAccessDenied);
    }
    EXPECT_FALSE(port.isOpen());
    ::close(other);
    // The same object is used again after two failed opens: a failure must leave neither a
    // descriptor nor a lock behind that blocks the next attempt.
    port.open(pty.path, rs232());
    EXPECT_TRUE(port.isOpen());
    // The port now holds the lock itself.
    const int third = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Root may open a terminal despite its exclusive mode, and then only the lock keeps a second
    // user out. For other users the open itself is refused.
    if (third >= 0) {
        EXPECT_NE(::flock(third, LOCK_EX | LOCK_NB), 0);
        ::close(third);
    } else {
        EXPECT_EQ(serialErrorCode(errno), kSerialAccessDenied);  // TIOCEXCL for a non-root user
    }
    // Refused settings close the port again.
    EXPECT_THROW(port.open(pty.path, {38400, kParityNone, 8, kStopOne, 2}), SerialException);
    // The port was open before the refused call, so a failed open also gives up the line held
    // until then.
    EXPECT_FALSE(port.isOpen());
}

TEST(SerialPortPty, BytesBothWaysStopAndPurge) {
    Pty pty;
    SerialPort port;
    port.open(pty.path, rs232());
    EventFd stop;
    std::array<std::uint8_t, 80> buf{};

    EXPECT_EQ(port.read(buf, stop, 20ms).status, SerialRead::Idle);
    const std::uint8_t frame[] = {0x10, 0x02, 0x00, 0x01, 0x44, 0x10, 0x03, 0x57};
    ASSERT_EQ(::write(pty.master, frame, sizeof frame), ssize_t(sizeof frame));
    std::vector<std::uint8_t> got;
    for (int i = 0; i < 50 && got.size() < sizeof frame; ++i) {
        // A read may return any part of the frame, so the pieces are joined until all 8 bytes are
        // there. Fifty rounds of 100 ms limit the wait to about 5 s.
        const SerialRead r = port.read(buf, stop, 100ms);
        if (r.status == SerialRead::Data) {
            EXPECT_EQ(r.errors, 0u);
            got.insert(got.end(), buf.begin(), buf.begin() + r.count);
        }
    }
    EXPECT_EQ(got, std::vector<std::uint8_t>(std::begin(frame), std::end(frame)));

    port.write(frame);
    EXPECT_EQ(pty.readMaster(sizeof frame), std::vector<std::uint8_t>(std::begin(frame), std::end(frame)));

    // The stop signal ends a wait at once.
    stop.set();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(port.read(buf, stop, 5000ms).status, SerialRead::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
    // The signal stays set after it has ended a read. The purge check below reads with the same
    // `stop` and expects Idle, so it has to be cleared first.
    stop.clear();
    EXPECT_FALSE(stop.isSet());

    // Purge drops what waits.
    ASSERT_EQ(::write(pty.master, frame, sizeof frame), ssize_t(sizeof frame));
    ASSERT_TRUE(pty.readMaster(0).empty());
    pollfd p{port.fd(), POLLIN, 0};
    // Waits until the bytes are readable at the port. Purging earlier could miss them, and the
    // read after it would then find data.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    port.purge();
    EXPECT_EQ(port.read(buf, stop, 50ms).status, SerialRead::Idle);
}

TEST(SerialPortPty, HangUpIsAFailureEveryTime) {
    Pty pty;
    SerialPort port;
    port.open(pty.path, rs232());
    EventFd stop;
    std::array<std::uint8_t, 80> buf{};
    pty.closeMaster();
    // Never "nothing there": a loop on read would otherwise spin.
    for (int i = 0; i < 3; ++i) {
        try {
            port.read(buf, stop, 1000ms);
            // FAIL returns from the test body and does not throw, so the handler below sees only
            // what the port raised.
            FAIL() << "read on a hung-up line returned";
        } catch (const SerialException& e) {
            EXPECT_EQ(e.errnoValue(), EIO);
        }
    }
    const std::uint8_t byte = 0x10;
    EXPECT_THROW(port.write({&byte, 1}), SerialException);
}

TEST(SerialPortPty, WriteGivesUpAtItsDeadline) {
    Pty pty;
    SerialPort port;
    port.open(pty.path, rs232());
    // Nobody reads the other side: fill the line's buffer.
    // Full when even after a pause (the line discipline takes what it has room for) nothing fits.
    std::vector<std::uint8_t> block(4096, 0x55);
    bool full = false;
    for (int round = 0; round < 100 && !full; ++round) {
        // Writes to the descriptor directly, past the port's own deadline. The loop ends because
        // the descriptor is non-blocking: a full buffer gives EAGAIN instead of a wait.
        while (::write(port.fd(), block.data(), block.size()) > 0) {
        }
        std::this_thread::sleep_for(100ms);
        // One byte is the smallest probe, so its refusal means no room at all. Checking errno
        // keeps another failure, such as a hang-up, from passing as a full line.
        full = ::write(port.fd(), block.data(), 1) < 0 && errno == EAGAIN;
    }
    ASSERT_TRUE(full);
    const std::uint8_t five[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(SerialPort::writeDeadline(5), 501ms);
    const auto t0 = std::chrono::steady_clock::now();
    try {
        port.write(five);
        FAIL() << "write into a full line returned";
    } catch (const SerialException& e) {
        EXPECT_EQ(e.errnoValue(), ETIMEDOUT);
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound shows that the write kept trying for about its 501 ms and did not give up at
    // the first EAGAIN; the upper one shows that it does not block for good.
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 5000ms);
}

}  // namespace
}  // namespace quelnet
