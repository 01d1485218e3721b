#pragma once
// The serial line channel: devices behind one serial port, through an RS232
// adapter (`Communication` 0, driver "RS232", 38400 8E1 without flow
// control) or a serial LON gateway (`Communication` 1, driver "GATEWAY",
// 38400 8N1 with CTS/RTS). The line carries the same framed Qor and EQor
// telegrams as the LAN; every byte read goes to both parsers and the frames
// found are handed to the gateway with an empty sender.
//
// Threads: the read thread owns the port's life after open: it reads, and
// after a failure (hang-up, end of file, read error, or a write failure the
// writer reports) it closes the port, pauses 2 s watching the stop signal
// and reopens the device by its path, one attempt per 2 s, each outage
// reported once. Writers (the send thread, and acknowledgements on the read
// thread, both under the ACK mutex) write under the port mutex and fail at
// once while the port is closed or waiting to be reopened.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "gateway/channel.h"
#include "platform/event_fd.h"
#include "platform/serial_port.h"

namespace quelnet {

class SerialChannel : public Channel {
public:
    SerialChannel();
    ~SerialChannel() override;

    bool open(QuelnetComm& gateway) override;
    void close() override;
    bool send(int index, const CTelegram& telegram) override;
    bool acknowledge(int index, const CTelegram& reply) override;

    // The line settings of a serial mode (`Communication` 0 or 1); false for any other.
    static bool lineSettingsOf(int communication, LineSettings& out);
    // A read that came with line errors (`kLine...` bits): its bytes are
    // dropped, it is counted, and reported within the receive-error line
    // limit. Called by the read thread.
    void dropLineErrorRead(unsigned errors);

    // What happened on the line, for tests and metrics.
    struct Counters {
        std::atomic<std::uint64_t> bytesRead{0};
        std::atomic<std::uint64_t> lineErrorReads{0};  // reads dropped for line errors
        std::atomic<std::uint64_t> badFrames{0};       // failed check or too long
        std::atomic<std::uint64_t> readFailures{0};    // hang-up, end of file, read error
        std::atomic<std::uint64_t> writeFailures{0};
        std::atomic<std::uint64_t> closedSends{0};     // telegrams held back while the port was closed
        std::atomic<std::uint64_t> reopenAttempts{0};
        std::atomic<std::uint64_t> reopens{0};
    };
    const Counters& counters() const { return counters_; }
    const std::string& devicePath() const { return path_; }
    bool portOpen() const { return portUsable_; }

private:
    bool openSerialPort();
    void closePort();
    void readThread();
    // Closes the port after a failure and reopens it; false when stopped meanwhile.
    bool recover();
    bool writeFrame(const CTelegram& telegram);
    void reportOutage(const std::string& text);

    QuelnetComm* gateway_ = nullptr;
    int communication_ = -1;
    int comPort_ = 1;
    std::string path_;
    const char* name_ = "";
    LineSettings settings_;

    SerialPort port_;
    std::mutex portMutex_;              // writes, and the read thread's close and reopen
    std::atomic<bool> portUsable_{false};
    std::atomic<bool> reopenWanted_{false};
    std::atomic<bool> outage_{false};   // reported once until the port is back
    EventFd stop_;
    std::thread thread_;
    bool asked_ = false;
    Counters counters_;
};

}  // namespace quelnet
