/*
 * Plays devices over UDP: datagrams come in through receive, are unwrapped when AES is on, and go
 * through the channel's parser, which hands frames to onFrame. There the addressed device is
 * looked up, its answers are built, and sendTelegram frames, wraps and sends them, at once or
 * after a timer. Typed commands share that sending path and change the same device records. start
 * must run before commands or traffic, because it sizes the port list that later steps index.
 * currentSender_ and gatewayId_ carry facts from the latest request to the code that answers and
 * reports.
 */
#include "tools/device_sim/device_sim.h"

#include <asio/ip/address.hpp>
#include <array>
#include <chrono>
#include <charconv>
#include <variant>

#include "telegram/frame.h"
#include "telegram/hex_text.h"
#include "tools/device_sim/device_sim_eqor.h"
#include "tools/device_sim/device_sim_wum.h"
#include "transport/hex_pairs.h"

namespace quelnet::sim {

using asio::ip::udp;

// One UDP socket with its own parser, so a frame half received on one socket does not mix with
// bytes from another. It sits behind a unique_ptr because a pending receive holds references to
// its buffer and sender field, which must not move.
struct DeviceSim::Channel {
    Channel(asio::io_context& io, std::size_t portIndex, SimProtocol protocol, ParsedFrameHandler handler)
        : socket(io), port(portIndex) {
        if (protocol == SimProtocol::EQor) parser.emplace<TlgEParser>(std::move(handler));
        else if (protocol == SimProtocol::Wum) parser.emplace<TlgPParser>(std::move(handler));
        else parser.emplace<TlgParser>(std::move(handler));
    }
    void feed(std::span<const std::uint8_t> bytes) {
        std::visit(
            [&](auto& p) {
                // std::visit compiles this lambda for each alternative, and monostate has no
                // telegrammWatch, so the call must be discarded at compile time.
                if constexpr (!std::is_same_v<std::decay_t<decltype(p)>, std::monostate>) p.telegrammWatch(bytes);
            },
            parser);
    }
    udp::socket socket;
    udp::endpoint from;
    std::array<std::uint8_t, 4096> rx{};
    std::variant<std::monostate, TlgParser, TlgEParser, TlgPParser> parser;
    std::size_t port;
    // True for the socket on the foreign address; its senders are not remembered as the port's
    // peer.
    bool foreign = false;
};

namespace {

std::string endpointText(const udp::endpoint& e) { return e.address().to_string() + ":" + std::to_string(e.port()); }

// The words are views into line and valid only as long as the caller's text. A trailing carriage
// return is dropped: "set 10:01 late 500\r" gives four words.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The text after the first `n` words.
std::string_view restAfter(std::string_view line, std::size_t n) {
    std::size_t i = 0;
    // Each round skips blanks and then one word, so the result keeps the blank before the next
    // word: "status 10:01 0A 0B" with n = 2 gives " 0A 0B". With too few words the result is
    // empty.
    for (std::size_t k = 0; k < n; ++k) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    }
    return line.substr(i);
}

}  // namespace

DeviceSim::DeviceSim(asio::io_context& io, SimOptions options, Output output)
    : io_(io), options_(std::move(options)), output_(std::move(output)) {}

DeviceSim::~DeviceSim() { stop(); }

void DeviceSim::write(const std::string& line) const {
    if (output_) output_(line);
}

// Builds, binds and stores one socket and starts its receive loop. On failure the new channel is
// discarded and the port keeps what it had. Open each slot only once: storing a second channel
// would destroy one whose receive is still pending.
bool DeviceSim::openChannel(std::size_t port, bool foreign, std::uint16_t portNumber, std::string& error) {
    auto channel = std::make_unique<Channel>(io_, port, options_.protocol,
                                             [this, port](const ParsedFrame& f) { onFrame(port, f); });
    channel->foreign = foreign;
    asio::error_code ec;
    const auto address = asio::ip::make_address(foreign ? options_.foreignAddress : options_.bindAddress, ec);
    if (ec) {
        error = "bad address: " + ec.message();
        return false;
    }
    channel->socket.open(address.is_v6() ? udp::v6() : udp::v4(), ec);
    if (!ec) {
        asio::error_code ignored;
        channel->socket.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
        channel->socket.set_option(asio::socket_base::send_buffer_size(4 << 20), ignored);
        channel->socket.bind(udp::endpoint(address, portNumber), ec);
        // The foreign socket takes any port when the device port is taken there.
        if (ec && foreign) channel->socket.bind(udp::endpoint(address, 0), ec);
    }
    if (ec) {
        error = "cannot bind " + address.to_string() + ":" + std::to_string(portNumber) + ": " + ec.message();
        return false;
    }
    Channel& c = *channel;
    (foreign ? ports_[port].foreign : ports_[port].main) = std::move(channel);
    if (foreign) write("foreign " + endpointText(c.socket.local_endpoint()));
    receive(c);
    return true;
}

bool DeviceSim::start(std::string& error) {
    if (options_.aesLength != 0) {
        aes_ = makeLanAesSettings(1, options_.aesLength, options_.aesKey);
        if (!aes_.usable()) {
            error = aes_.error;
            return false;
        }
    }
    ports_.resize(options_.ports.size());
    for (const auto& d : options_.devices) {
        // Index 0 also serves devices that name no port, so options_.ports must not be empty when
        // there are devices; parseOptions sees to that.
        std::size_t index = 0;
        for (std::size_t i = 0; i < options_.ports.size(); ++i)
            if (d.port != 0 && options_.ports[i] == d.port) {
                index = i;
                break;
            }
        ports_[index].devices.emplace(deviceKey(options_.protocol, d), d);
    }
    std::string ready = "ready";
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        if (!openChannel(i, false, options_.ports[i], error)) return false;
        ready += " " + endpointText(ports_[i].main->socket.local_endpoint());
    }
    // The configured port may be 0 for any free one, so the foreign socket takes the number the
    // main socket really got; main sockets are therefore opened first.
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        bool anyForeign = false;
        for (const auto& [address, d] : ports_[i].devices) anyForeign = anyForeign || d.foreign;
        if (anyForeign && !openChannel(i, true, ports_[i].main->socket.local_endpoint().port(), error)) return false;
    }
    // Written last, so whoever waits for this line finds the sockets above already bound.
    write(ready);
    return true;
}

// stopped_ is set before anything is cancelled because a handler that completed with success may
// still be queued; it then returns at its own check. The cancelled handlers run later, from the
// io_context, and their timers stay in late_, so pendingLate() does not fall to zero here.
void DeviceSim::stop() {
    if (stopped_) return;
    stopped_ = true;
    for (auto& t : late_) t.cancel();
    asio::error_code ignored;
    for (auto& p : ports_) {
        if (p.main) p.main->socket.close(ignored);
        if (p.foreign) p.foreign->socket.close(ignored);
    }
}

// Call it after start() and before stop(), because local_endpoint() throws on a closed socket.
std::vector<udp::endpoint> DeviceSim::endpoints() const {
    std::vector<udp::endpoint> out;
    for (const auto& p : ports_)
        if (p.main) out.push_back(p.main->socket.local_endpoint());
    return out;
}

// Each completed receive handles its datagram to the end and only then starts the next, since
// parsing still reads rx. Errors other than an abort skip that datagram and keep the loop alive.
void DeviceSim::receive(Channel& channel) {
    channel.socket.async_receive_from(asio::buffer(channel.rx), channel.from,
                                      [this, &channel](const asio::error_code& ec, std::size_t n) {
                                          if (ec == asio::error::operation_aborted || stopped_) return;
                                          if (!ec) onDatagram(channel.port, channel, n);
                                          receive(channel);
                                      });
}

void DeviceSim::onDatagram(std::size_t port, Channel& channel, std::size_t length) {
    if (!channel.foreign) ports_[port].peer = channel.from;
    // onFrame takes the reply address from here, so it must be set before any bytes reach the
    // parser.
    currentSender_ = channel.from;
    const std::span<const std::uint8_t> datagram(channel.rx.data(), length);
    if (!aes_.on) {
        channel.feed(datagram);
        return;
    }
    if (!options_.quiet && options_.frames) write("datagram" + toHexText(datagram));
    std::array<std::uint8_t, sizeof(Channel::rx)> plain{};
    std::string error;
    const std::size_t n = decryptDatagram(aes_, datagram, plain, &error);
    if (n == 0) {
        write("drop aes " + std::to_string(length));
        return;
    }
    channel.feed(std::span<const std::uint8_t>(plain.data(), n));
}

void DeviceSim::onFrame(std::size_t port, const ParsedFrame& f) {
    if (f.kind == ParsedKind::TooLong) {
        write("bad too-long" + toHexText(f.frame));
        return;
    }
    if (f.kind == ParsedKind::BadCheck) {
        write("bad check" + toHexText(f.frame));
        return;
    }
    if (!options_.quiet && options_.frames) write("frame" + toHexText(f.frame));
    // Wum: the parser hands the telegram over with its two check bytes.
    std::span<const std::uint8_t> telegram = f.telegram;
    if (options_.protocol == SimProtocol::Wum && telegram.size() >= 2) telegram = telegram.first(telegram.size() - 2);
    SimDevice* found = requestedDevice(port, telegram);
    if (!found) return;
    const SimDevice& device = *found;
    if (options_.protocol == SimProtocol::EQor) gatewayId_ = Array(telegram.data() + 4, 4);
    std::vector<Array> answers = answersOf(device, telegram);
    if (answers.empty() || device.neverAnswer) return;
    // A copy, since currentSender_ may name another sender by the time a late answer goes out.
    const udp::endpoint to = currentSender_;
    if (device.lateMs <= 0) {
        for (const auto& a : answers) sendTelegram(port, device, a, to);
        return;
    }
    if (late_.size() >= kMaxLate) {
        write("error too many late answers; dropped one of " + nameOf(device));
        return;
    }
    // std::list keeps references and iterators valid while other entries come and go, which lets
    // the handler erase its own timer through self.
    auto& timer = late_.emplace_back(io_, std::chrono::milliseconds(device.lateMs));
    const auto self = std::prev(late_.end());
    const std::uint64_t key = deviceKey(options_.protocol, device);
    // The answers are fixed at request time, so new status data or wrong-fc does not reach them,
    // while bad-check and foreign are read when they are sent. The device is found again by key
    // instead of being held by pointer.
    timer.async_wait([this, port, key, answers = std::move(answers), to, self](const asio::error_code& ec) {
        if (ec || stopped_) return;
        late_.erase(self);
        // The device may have been reconfigured meanwhile; its current switches apply.
        const auto it = ports_[port].devices.find(key);
        if (it != ports_[port].devices.end())
            for (const auto& a : answers) sendTelegram(port, it->second, a, to);
    });
}

SimDevice* DeviceSim::requestedDevice(std::size_t port, std::span<const std::uint8_t> telegram) {
    auto& devices = ports_[port].devices;
    // Stays empty when the telegram is too short to name a device; it then gets an rx line but no
    // unknown line.
    std::optional<std::uint64_t> key;
    std::string name = "--:--";
    switch (options_.protocol) {
        case SimProtocol::Qor:
            if (telegram.size() >= 2) {
                const auto address = static_cast<std::uint16_t>((telegram[0] << 8) | telegram[1]);
                key = address;
                name = addressText(address);
            }
            break;
        case SimProtocol::EQor:
            key = eqorRequestKey(telegram);
            if (key) {
                SimDevice named;
                // The CPU id travels in reverse: bytes 44 33 22 11 are the device written
                // 11:22:33:44. Sub-device number 0 is shown as 01.
                named.uid = {telegram[3], telegram[2], telegram[1], telegram[0]};
                named.dn = telegram[11] == 0 ? 1 : telegram[11];
                name = nameOf(named);
            }
            break;
        case SimProtocol::Wum:
            // A Wum request names no device: the port's device takes it.
            if (!devices.empty() && telegram.size() >= 5) {
                // parseOptions allows one Wum device per port, so the first map entry is the only
                // one.
                key = devices.begin()->first;
                name = nameOf(devices.begin()->second);
            }
            break;
    }
    if (!options_.quiet) {
        std::string from;
        if (options_.senders) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
            from = " from=" + currentSender_.address().to_string() + ":" + std::to_string(currentSender_.port()) +
                   " ms=" + std::to_string(ms);
        }
        write("rx " + name + from + toHexText(telegram));
    }
    if (!key) return nullptr;
    const auto it = devices.find(*key);
    if (it == devices.end()) {
        write("unknown " + name);
        return nullptr;
    }
    return &it->second;
}

std::vector<Array> DeviceSim::answersOf(const SimDevice& device, std::span<const std::uint8_t> request) const {
    switch (options_.protocol) {
        case SimProtocol::EQor: return eqorAnswers(device, request);
        case SimProtocol::Wum: return wumAnswers(device, request);
        case SimProtocol::Qor: break;
    }
    std::optional<Array> answer = answerTelegram(device, request);
    if (!answer) return {};
    return {std::move(*answer)};
}

Array DeviceSim::unsolicitedStatus(const SimDevice& device) const {
    switch (options_.protocol) {
        case SimProtocol::EQor: return eqorDeviceTelegram(device, gatewayId_.span(), 0, 'X', device.statusData);
        case SimProtocol::Wum: return wumReport(device, 0x01);
        case SimProtocol::Qor: break;
    }
    return deviceTelegram(device, 0, 'X', device.statusData);
}

// Shared way out for answers and commands. Each failure writes an error line and drops the
// telegram. neverAnswer and lateMs are not looked at here, so telegrams sent by command ignore
// them.
void DeviceSim::sendTelegram(std::size_t port, const SimDevice& device, const Array& telegram,
                             const udp::endpoint& to) {
    std::array<std::uint8_t, kMaxDatagramSize> frame{};
    std::size_t n = options_.protocol == SimProtocol::EQor ? buildEqorFrame(telegram.span(), frame)
                    : options_.protocol == SimProtocol::Wum ? buildWumFrame(telegram.span(), frame)
                                                              : buildQorFrame(telegram.span(), frame);
    if (n == 0) {
        write("error telegram too long for a frame");
        return;
    }
    // Flipping all bits of the last frame byte guarantees a different value (3A becomes C5). It
    // happens before encryption, so the datagram can still be unwrapped and the fault shows in the
    // frame itself.
    if (device.badCheck) frame[n - 1] ^= 0xFF;
    std::array<std::uint8_t, kMaxDatagramSize> wrapped{};
    std::span<const std::uint8_t> datagram(frame.data(), n);
    if (aes_.on) {
        std::string error;
        n = encryptDatagram(aes_, datagram, wrapped, &error);
        if (n == 0) {
            write("error " + error);
            return;
        }
        datagram = std::span<const std::uint8_t>(wrapped.data(), n);
    }
    std::string error;
    Port& p = ports_[port];
    if (device.foreign && !p.foreign && !openChannel(port, true, p.main->socket.local_endpoint().port(), error)) {
        write("error " + error);
        return;
    }
    Channel& channel = device.foreign ? *p.foreign : *p.main;
    asio::error_code ec;
    channel.socket.send_to(asio::buffer(datagram.data(), datagram.size()), to, 0, ec);
    if (ec) {
        write("error send to " + endpointText(to) + ": " + ec.message());
        return;
    }
    if (!options_.quiet) write("tx " + nameOf(device) + toHexText(telegram.span()));
}

std::optional<udp::endpoint> DeviceSim::unsolicitedTarget(std::size_t port) const {
    if (ports_[port].peer) return ports_[port].peer;
    const std::string& g = options_.gateway;
    // The last colon is used so that the colons of an IPv6 address stay in the address part:
    // ::1:10001 splits into ::1 and 10001.
    const std::size_t colon = g.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    asio::error_code ec;
    const auto address = asio::ip::make_address(g.substr(0, colon), ec);
    unsigned short portNumber = 0;
    const char* end = g.data() + g.size();
    const auto r = std::from_chars(g.data() + colon + 1, end, portNumber);
    if (ec || r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return udp::endpoint(address, portNumber);
}

// Searches the ports in order and returns the first match, so for a device name configured on two
// ports a command reaches only the first. *port is written only on success.
SimDevice* DeviceSim::findDevice(std::string_view name, std::size_t* port) {
    SimDevice named;
    if (!parseDeviceName(options_.protocol, name, named)) return nullptr;
    const std::uint64_t key = deviceKey(options_.protocol, named);
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const auto it = ports_[i].devices.find(key);
        if (it != ports_[i].devices.end()) {
            *port = i;
            return &it->second;
        }
    }
    return nullptr;
}

void DeviceSim::command(std::string_view line) {
    const auto w = words(line);
    if (w.empty()) return;
    if (w[0] == "quit") {
        write("ok quit");
        if (onQuit) onQuit();
        return;
    }
    std::size_t port = 0;
    SimDevice* device = nullptr;
    if (w.size() < 2 || !(device = findDevice(w[1], &port))) {
        write("error bad command '" + std::string(line) + "'");
        return;
    }
    if (w[0] == "status" || w[0] == "send") {
        Array bytes;
        if (!parseHexPairs(restAfter(line, 2), bytes) || (w[0] == "send" && bytes.empty())) {
            write("error bad hex in '" + std::string(line) + "'");
            return;
        }
        // Looked up before the status data is stored, so a command that fails here leaves the
        // device as it was.
        const auto to = unsolicitedTarget(port);
        if (!to) {
            write("error no gateway known for " + nameOf(*device));
            return;
        }
        if (w[0] == "status") {
            device->statusData = bytes;
            sendTelegram(port, *device, unsolicitedStatus(*device), *to);
        } else {
            sendTelegram(port, *device, bytes, *to);
        }
        return;
    }
    if (w[0] == "set" && w.size() >= 3) {
        int ms = 0;
        const bool late = w[2] == "late";
        if (late && (w.size() != 4 || std::from_chars(w[3].data(), w[3].data() + w[3].size(), ms).ec != std::errc() ||
                     ms < 0)) {
            write("error bad command '" + std::string(line) + "'");
            return;
        }
        if (w[2] == "normal" || w[2] == "never" || w[2] == "bad-check" || w[2] == "foreign" ||
            w[2] == "wrong-fc" || late) {
            // Modes replace each other here, while the command line's switches add up: late 500
            // followed by foreign leaves a device that answers at once from the foreign address,
            // because ms is still 0 for every mode but late.
            device->setNormal();
            device->neverAnswer = w[2] == "never";
            device->badCheck = w[2] == "bad-check";
            device->foreign = w[2] == "foreign";
            device->wrongFc = w[2] == "wrong-fc";
            device->lateMs = ms;
            write("ok set " + nameOf(*device) + " " + std::string(w[2]) + (late ? " " + std::to_string(ms) : ""));
            return;
        }
    }
    write("error bad command '" + std::string(line) + "'");
}

}  // namespace quelnet::sim
