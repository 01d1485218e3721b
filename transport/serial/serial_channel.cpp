#include "transport/serial/serial_channel.h"

#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "gateway/quelnet_comm.h"
#include "platform/thread_name.h"
#include "telegram/hex_text.h"
#include "transport/serial_device.h"
#include "transport/serial/serial_stream.h"

namespace quelnet {

namespace {
using namespace std::chrono_literals;

constexpr QuelnetComm::ReceiveSource kSerialReceive{"ReadThreadFunction()--ACK_MUTEX_WAIT_TIMEOUT", false};
// How long a read waits before the thread looks at a reopen request of a writer.
constexpr auto kReadWait = 200ms;
// The pause after a failure, and between two reopen attempts.
constexpr auto kReopenPause = 2000ms;
// Bytes taken from the line per read.
constexpr std::size_t kReadChunk = 80;
}  // namespace

SerialChannel::SerialChannel() = default;

SerialChannel::~SerialChannel() { closePort(); }

bool SerialChannel::lineSettingsOf(int communication, LineSettings& out) {
    switch (communication) {
        case 0: out = {38400, kParityEven, 8, kStopOne, kFlowNone}; return true;
        case 1: out = {38400, kParityNone, 8, kStopOne, kFlowCtsRts}; return true;
        default: return false;
    }
}

bool SerialChannel::open(QuelnetComm& gateway) {
    gateway_ = &gateway;
    communication_ = getParamInt("Communication");
    if (!lineSettingsOf(communication_, settings_)) return false;
    const DriverParams* params = gateway.paramsOfKind(kChannelLon);
    if (!params) return false;
    comPort_ = serialComPort(*params);
    path_ = serialDevicePathOf(*params);
    name_ = messageText(communication_ == 0 ? 7075 : 7076).data();
    return openSerialPort();
}

bool SerialChannel::openSerialPort() {
    try {
        std::lock_guard g(portMutex_);
        port_.open(path_, settings_);
    } catch (const SerialException& e) {
        logSerialOpenFailure(*gateway_, e, comPort_, path_);
        return false;
    }
    portUsable_ = true;
    reopenWanted_ = false;
    outage_ = false;
    stop_.clear();
    thread_ = std::thread([this] {
        nameThisThread("qn-serial");
        readThread();
    });
    gateway_->AddText(formatMessage(7008, comPort_, name_));
    gateway_->AddText(format("COM%d: %s", comPort_, path_.c_str()));
    return true;
}

void SerialChannel::close() {
    if (thread_.joinable() && gateway_) gateway_->AddText(formatMessage(7004, comPort_));
    closePort();
}

void SerialChannel::closePort() {
    if (thread_.joinable()) {
        // Every wait of the thread watches the stop signal, so it ends promptly.
        stop_.set();
        thread_.join();
    }
    std::lock_guard g(portMutex_);
    portUsable_ = false;
    if (!port_.isOpen()) return;
    try {
        port_.purge();
    } catch (const SerialException&) {
        // A port that is gone has nothing to purge.
    }
    port_.close();
}

void SerialChannel::reportOutage(const std::string& text) {
    if (outage_.exchange(true)) return;
    gateway_->AddText(text);
    gateway_->AddText(formatMessage(7003, std::to_string(comPort_).c_str()));
}

bool SerialChannel::recover() {
    {
        std::lock_guard g(portMutex_);
        portUsable_ = false;
        port_.close();
    }
    for (;;) {
        if (stop_.waitFor(kReopenPause)) return false;
        ++counters_.reopenAttempts;
        std::lock_guard g(portMutex_);
        try {
            port_.open(path_, settings_);
        } catch (const SerialException&) {
            continue;  // reported once for the whole outage
        }
        reopenWanted_ = false;
        portUsable_ = true;
        break;
    }
    ++counters_.reopens;
    outage_ = false;
    gateway_->AddText(formatMessage(7008, comPort_, name_));
    return true;
}

void SerialChannel::readThread() {
    QuelnetComm& gw = *gateway_;
    if (getSettingInt("Debug") != 0) gw.AddText("Warte bis RS232 ReadThread gestartet ist.");
    gw.AddText(9031);
    SerialStream stream([this, &gw](Protocol protocol, const ParsedFrame& f) {
        if (f.kind == ParsedKind::Telegram) {
            gw.receive(f.telegram, protocol, {}, kSerialReceive);
            return;
        }
        ++counters_.badFrames;
        if (f.kind == ParsedKind::BadCheck) {
            metrics::bump(metrics::registry()
                              .telegrams(static_cast<std::size_t>(ChannelId::SerialLine), static_cast<std::size_t>(protocol))
                              .dropped[static_cast<std::size_t>(metrics::Drop::BadCheck)]);
            gw.AddReceiveErrorText("7016", std::string(messageText(7016)) + toHexText(f.frame));
        } else {
            gw.AddReceiveErrorText("too-long", "Fehler: Telegramm zu lang, verworfen.");
        }
    });
    std::array<std::uint8_t, kReadChunk> buf{};

    while (!stop_.isSet()) {
        if (reopenWanted_) {
            if (!recover()) break;
            stream.reset();
            continue;
        }
        SerialRead r;
        try {
            r = port_.read(buf, stop_, kReadWait);
        } catch (const SerialException& e) {
            // A hang-up, an end of file and a read error alike: the line is gone until reopened.
            ++counters_.readFailures;
            reportOutage(e.text());
            if (!recover()) break;
            stream.reset();
            continue;
        }
        if (r.status == SerialRead::Stopped) break;
        if (r.status != SerialRead::Data) continue;
        counters_.bytesRead += r.count;
        if (r.errors != 0) {
            dropLineErrorRead(r.errors);
            continue;
        }
        stream.feed(std::span<const std::uint8_t>(buf.data(), r.count));
    }
    gw.AddText(9042);
}

void SerialChannel::dropLineErrorRead(unsigned errors) {
    ++counters_.lineErrorReads;
    gateway_->AddReceiveErrorText("7073", std::string(lineErrorName(errors)) + std::string(messageText(7073)));
}

bool SerialChannel::writeFrame(const CTelegram& telegram) {
    std::vector<std::uint8_t> frame(telegram.frameCapacity());
    frame.resize(telegram.buildFrame(frame));
    std::string failure;
    {
        std::lock_guard g(portMutex_);
        if (!portUsable_ || reopenWanted_) {
            // Closed until the read thread has reopened it: fail at once.
            ++counters_.closedSends;
            return false;
        }
        try {
            port_.write(frame);
            return true;
        } catch (const SerialException& e) {
            failure = e.text();
        }
        ++counters_.writeFailures;
        reopenWanted_ = true;
    }
    if (!outage_.exchange(true)) gateway_->AddText(format("COM%d: %s", comPort_, failure.c_str()));
    return false;
}

bool SerialChannel::send(int index, const CTelegram& given) {
    QuelnetComm& gw = *gateway_;
    CDoorInfo& d = gw.device(index);
    if (!given.hasType()) {
        gw.AddText(format("Error:Telegram lenght failure len= %d", given.size()));
        d.sendPending = false;
        return true;
    }
    // Answered here, without the line.
    if (given.isType('Z') && given.isDataZero()) {
        gw.disconnectDevice(index);
        return true;
    }
    if (given.isTypeVWithGKZero()) {
        gw.applyLocalSettings(given, index);
        return true;
    }
    if (!portUsable_ || reopenWanted_) {
        // The line is down: the telegram stays send-pending and goes out in
        // the first round after the port is back (its time-out runs meanwhile).
        ++counters_.closedSends;
        return false;
    }
    d.sendPending = false;
    // A telegram whose write failed (the line broke under it) is not written
    // again: its answer time-out repeats or ends it.
    if (!writeFrame(given)) return false;
    // Answered as done only once it is on the line.
    if (given.isType('Z')) gw.connectDevice(index);
    if (given.isType('z')) {
        if (d.isEqor()) gw.handOverToEqor(d);
        else gw.answerFromDevice(index);
    }
    return true;
}

bool SerialChannel::acknowledge(int, const CTelegram& reply) {
    if (!gateway_) return false;
    return writeFrame(reply);
}

}  // namespace quelnet
