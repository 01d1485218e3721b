#pragma once
// A serial port on termios. The device is opened non-blocking and exclusive
// (TIOCEXCL and flock); reads wait in poll() together with a stop signal,
// writes wait for POLLOUT up to a deadline of 100 ms per byte + 1 ms.
// Failures raise SerialException, which carries errno, its text and the
// gateway's code for it (2: no such port, 5: port in use or not allowed).
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quelnet {

class EventFd;

// The gateway's codes of a failed port call.
inline constexpr int kSerialNoSuchPort = 2;     // ENOENT, ENXIO, ENODEV
inline constexpr int kSerialAccessDenied = 5;   // EBUSY, EACCES, EWOULDBLOCK
inline constexpr int kSerialOtherError = 0;     // every other errno
int serialErrorCode(int err);

class SerialException : public std::runtime_error {
public:
    // `err` is an errno value; `detail`, when given, is added to its text.
    explicit SerialException(int err, std::string_view detail = {});
    int errnoValue() const { return errno_; }
    int code() const { return serialErrorCode(errno_); }
    // The system's text of errno (with the detail), as what() gives it.
    std::string text() const { return what(); }

private:
    int errno_;
};

// Line settings by the codes the channels use.
inline constexpr int kParityEven = 0, kParityMark = 1, kParityNone = 2, kParityOdd = 3, kParitySpace = 4;
inline constexpr int kStopOne = 0, kStopOneAndHalf = 1, kStopTwo = 2;
inline constexpr int kFlowNone = 0, kFlowCtsRts = 1, kFlowXonXoff = 5;

struct LineSettings {
    int baud = 38400;
    int parity = kParityEven;
    int dataBits = 8;
    int stopBits = kStopOne;
    int flow = kFlowNone;
};

// Makes `t` (the port's current settings) raw with `s` applied. Returns an
// empty text when done, otherwise the reason the settings are refused
// (a speed termios has no constant for, 1.5 stop bits, a handshake on
// DTR/DSR, an unknown code); `t` is then unspecified.
std::string applyLineSettings(termios& t, const LineSettings& s);

// The port's device: `comDevice` (the parameter `ComDevice`) when given,
// else "/dev/ttyS<n>" with n = `comPort` - 1.
std::string serialDevicePath(std::string_view comDevice, int comPort);

// Line error bits (overrun, parity, framing, break) of a read.
inline constexpr unsigned kLineRxOver = 0x0001, kLineOverrun = 0x0002, kLineParity = 0x0004,
                          kLineFrame = 0x0008, kLineBreak = 0x0010;
// The name of one error bit ("CE_RXOVER", ...); empty for none or several.
std::string_view lineErrorName(unsigned bits);

// Driver counters of line errors (TIOCGICOUNT) and the bits of their growth.
struct LineCounters {
    int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
};
unsigned lineErrorBits(const LineCounters& before, const LineCounters& after);

struct SerialRead {
    enum Status { Data, Idle, Stopped };
    Status status = Idle;
    std::size_t count = 0;  // bytes read (Data)
    unsigned errors = 0;    // line error bits seen since the previous read
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Closes a port that is open, then opens `path` with `settings`, raises
    // DTR and RTS (ignored where the device has no modem lines) and purges
    // both queues. Throws SerialException; the port is closed then.
    void open(const std::string& path, const LineSettings& settings);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Waits up to `wait` for bytes or for `stop`, then reads what is there
    // (at most buffer.size()). A hang-up, an end of file or a failing read
    // throws SerialException (EIO for the first two).
    SerialRead read(std::span<std::uint8_t> buffer, const EventFd& stop, std::chrono::milliseconds wait);
    // Writes all bytes within 100 ms per byte + 1 ms; throws on failure,
    // hang-up or when the deadline passes (ETIMEDOUT).
    void write(std::span<const std::uint8_t> bytes);
    // Discards both queues.
    void purge();
    // Sets or clears DTR and RTS; a device without modem lines is no error.
    void setModemLines(bool dtr, bool rts);
    // The port's current settings (tcgetattr); throws on failure.
    termios settings() const;

    static std::chrono::milliseconds writeDeadline(std::size_t count) {
        return std::chrono::milliseconds(100 * static_cast<std::int64_t>(count) + 1);
    }

private:
    unsigned takeLineErrors();

    int fd_ = -1;
    std::string path_;
    bool countersKnown_ = false;
    LineCounters counters_{};
};

}  // namespace quelnet
