// UDP listeners of the LAN channel.
#include "transport/lan/lan_listeners.h"

#include <asio/buffer.hpp>
#include <asio/ip/address.hpp>
#include <asio/io_context.hpp>
#include <asio/socket_base.hpp>
#include <variant>

#include "base/messages.h"
#include "base/settings.h"
#include "base/timestamp.h"
#include "gateway/monitor.h"
#include "gateway/quelnet_comm.h"
#include "telegram/hex_text.h"

namespace quelnet {

using asio::ip::udp;

// One UDP socket with its own parser and receive state. rx and from are written by the receive in
// progress, so a listener has at most one receive running and must stay at its address until that
// receive has completed.
struct LanListeners::Listener {
    Listener(asio::io_context& io, Protocol p) : protocol(p), socket(io) {}

    Protocol protocol;
    udp::socket socket;
    bool aes = false;  // datagrams are AES-wrapped
    // True from the start of a receive until its handler runs; closeTransport watches it to learn
    // when the listener is no longer referenced.
    bool receiving = false;
    // One byte more than the largest datagram: a longer one shows as overlong.
    std::array<std::uint8_t, kMaxDatagramSize + 1> rx{};
    udp::endpoint from;
    // Empty until openTransport puts a parser in, since the parser's handler needs the address of
    // the finished listener.
    std::variant<std::monostate, TlgParser, TlgEParser, TlgPParser> parser;
};

namespace {

metrics::TelegramCounters& lanCounters(Protocol p) {
    return metrics::registry().telegrams(static_cast<std::size_t>(ChannelId::Lan), static_cast<std::size_t>(p));
}

const char* openName(Protocol p) {
    switch (p) {
        case Protocol::Qor: return "OpenLAN()";
        case Protocol::EQor: return "openEqorLAN()";
        case Protocol::Wum: return "openWumLAN()";
    }
    return "";
}

// Without a parameter set AES stays off, but openTransport then passes port -1 as well, so no
// listener opens.
LanAesSettings aesSettings(const DriverParams* params) {
    if (!params) return {};
    return makeLanAesSettings(params->getInt("LanAesOn"), params->getInt("LanAesLenght"),
                              params->getValue("LanAesKey"));
}

}  // namespace

LanListeners::LanListeners() = default;

// Closes here because the pending receive handlers hold `this` and a reference to their listener.
LanListeners::~LanListeners() { closeTransport(); }

// The three listeners must exist, as the pointers are dereferenced unchecked; sendFrame tests qor_
// on behalf of all three before calling this.
LanListeners::Listener& LanListeners::listenerOf(Protocol protocol) {
    switch (protocol) {
        case Protocol::EQor: return *eqor_;
        case Protocol::Wum: return *wum_;
        case Protocol::Qor: break;
    }
    return *qor_;
}

// Asks the socket rather than the parameters: a configured port of 0 lets the system choose one,
// and this returns the chosen number. 0 means absent, not open or not readable.
int LanListeners::localPort(Protocol protocol) const {
    const Listener* l = protocol == Protocol::EQor ? eqor_.get() : protocol == Protocol::Wum ? wum_.get() : qor_.get();
    if (!l || !l->socket.is_open()) return 0;
    asio::error_code ec;
    const auto ep = l->socket.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

bool LanListeners::openTransport(QuelnetComm& gateway) {
    // Must come before gateway_ is replaced, because closing polls the event loop of the gateway
    // that the old listeners run on.
    closeTransport();
    gateway_ = &gateway;
    asio::io_context& io = gateway.eventLoop().context();
    const DriverParams* params = gateway.lanParams();
    // Read before the listeners are made, since each takes its aes flag from here. Faulty settings
    // keep `on` set, so datagrams are dropped instead of being handled as plain ones.
    aes_ = aesSettings(params);
    if (aes_.on && !aes_.error.empty())
        gateway.AddText("LAN AES-Einstellungen fehlerhaft (" + aes_.error + "): verschluesselte Datagramme werden verworfen.");

    auto make = [&](Protocol p, bool aes) {
        auto l = std::make_unique<Listener>(io, p);
        l->aes = aes;
        // The raw pointer stays valid because the listener owns the parser that holds this
        // handler.
        auto handler = [this, raw = l.get()](const ParsedFrame& f) { onFrame(*raw, f); };
        if (p == Protocol::Qor) l->parser.emplace<TlgParser>(handler);
        else if (p == Protocol::EQor) l->parser.emplace<TlgEParser>(handler);
        else l->parser.emplace<TlgPParser>(handler);
        return l;
    };
    qor_ = make(Protocol::Qor, aes_.on);
    eqor_ = make(Protocol::EQor, aes_.on);
    // Wum datagrams are wrapped only when both the LAN's AES switch and the separate `WumAes`
    // setting are 1.
    wum_ = make(Protocol::Wum, aes_.on && getSettingInt("WumAes") == 1);

    const int port = params ? params->getInt("LanPort") : -1;
    const bool qorOk = openListener(*qor_, port);
    bool eqorOk = openListener(*eqor_, params ? params->getInt("LanPortEqor") : -1);
    // enableBroadcast stands first so that it runs even if opening failed; the closed socket then
    // adds a second error line naming the socket.
    eqorOk = enableBroadcast(*eqor_) && eqorOk;
    bool wumOk = openListener(*wum_, params ? params->getInt("LanPortWum") : -1);
    wumOk = enableBroadcast(*wum_) && wumOk;
    (void)wumOk;  // the Wum listener does not decide whether the channel counts as started
    // The XPort adapters' configuration port; without it the service jobs end with 09 00 04.
    xport_ = std::make_unique<XportPort>(gateway);
    xport_->open();
    return qorOk && eqorOk;
}

// Each step runs only while ec is clear, so the first failure skips the rest and its code is the
// one reported. A port of -1 fails this way before a socket is opened.
bool LanListeners::openListener(Listener& l, int port) {
    asio::error_code ec;
    if (port < 0 || port > 65535) ec = asio::error::invalid_argument;
    // `LanBindAddress`: one local IPv4 address instead of all of them (two
    // gateways of a standby pair on one computer, or a floating address).
    udp::endpoint local(udp::v4(), static_cast<unsigned short>(port < 0 ? 0 : port));
    if (const std::string bindTo = getSetting("LanBindAddress"); !ec && !bindTo.empty()) {
        // Text that is not an IPv4 address sets ec, so the listener fails to open instead of
        // falling back to all addresses.
        const auto address = asio::ip::make_address_v4(bindTo, ec);
        if (!ec) local.address(address);
    }
    if (!ec) l.socket.open(udp::v4(), ec);
    if (!ec) l.socket.bind(local, ec);
    // Non-blocking from the start: the send thread's sends then never change socket state.
    if (!ec) l.socket.non_blocking(true, ec);
    if (ec) {
        asio::error_code ignored;
        // Closes a socket that was opened but not bound, because the other methods take is_open()
        // as the sign of a working listener.
        l.socket.close(ignored);
        gateway_->AddText(format("%s::m_pListenSocket->Create() - Error:%d", openName(l.protocol), ec.value()));
        return false;
    }
    gateway_->AddText(formatMessage(l.protocol == Protocol::Qor ? 7123 : 9049, port));
    startReceive(l);
    return true;
}

// A UDP socket may send to a broadcast address only with this option set. openTransport asks for
// it on the EQor and Wum sockets, not on the Qor one.
bool LanListeners::enableBroadcast(Listener& l) {
    asio::error_code ec;
    if (l.socket.is_open()) l.socket.set_option(asio::socket_base::broadcast(true), ec);
    else ec = asio::error::bad_descriptor;
    if (!ec) return true;
    const char* member = l.protocol == Protocol::Wum ? "m_pListenWumSocket" : "m_pListenEqorSocket";
    gateway_->AddText(format("%s::%s->Create() - Error:%d", openName(l.protocol), member, ec.value()));
    return false;
}

// Keeps a listener receiving: the handler deals with one datagram and then starts the next receive
// itself. The chain ends only when the receive is aborted or the socket is closed.
void LanListeners::startReceive(Listener& l) {
    l.receiving = true;
    l.socket.async_receive_from(asio::buffer(l.rx), l.from, [this, &l](const asio::error_code& ec, std::size_t n) {
        l.receiving = false;
        // The is_open() test is needed beside the abort code, as a receive may have completed
        // normally just before the socket was closed.
        if (ec == asio::error::operation_aborted || !l.socket.is_open()) return;
        if (ec) {
            gateway_->AddText(format("CListenTlg::OnReceive()::Receive() - IP: %s   Socket Error: %d", "", ec.value()));
        } else if (n > kMaxDatagramSize) {
            // n is 2049 here, however long the datagram was: the spare byte of rx is filled and
            // the rest cut off. It is reported and never parsed.
            gateway_->AddText(format("CListenTlg::OnReceive()::Receive() - IP: %s   Socket Error: %d",
                                     l.from.address().to_string().c_str(), static_cast<int>(asio::error::message_size)));
        } else {
            onReceive(l, n);
        }
        // Started only after onReceive has returned, because the next receive overwrites rx and
        // from.
        startReceive(l);
    });
}

// Takes one datagram from rx through optional unwrapping to the parser, whose handler leads to
// onFrame. The sender's address goes along as text, since a frame does not carry it.
void LanListeners::onReceive(Listener& l, std::size_t length) {
    const std::string sender = l.from.address().to_string();
    std::span<const std::uint8_t> bytes(l.rx.data(), length);
    // Unwrapping needs a second buffer because decryptDatagram must not work in place. At the size
    // of rx it can hold the body of any datagram received, and it has to outlive the parsing
    // below, as bytes may point into it.
    std::array<std::uint8_t, kMaxDatagramSize + 1> plain{};
    if (l.aes) {
        std::string error;
        const std::size_t n = decryptDatagram(aes_, bytes, plain, &error);
        // A settings fault was already reported when the transport opened, so only cipher errors
        // are added here; a datagram of the wrong size leaves error empty and is only counted.
        if (!error.empty() && aes_.error.empty()) gateway_->AddText(error);
        if (n == 0) {  // short, inconsistent or not unwrappable: dropped
            metrics::bump(lanCounters(l.protocol).dropped[static_cast<std::size_t>(metrics::Drop::BadCheck)]);
            return;
        }
        bytes = std::span<const std::uint8_t>(plain.data(), n);
    }
    // The received bytes of the EQor and Wum parsers, for tracing a device's line.
    if (rs232Debug() == 1 && l.protocol != Protocol::Qor)
        gateway_->AddText((l.protocol == Protocol::EQor ? "EqorParser" : "WumParser") + toHexText(bytes));
    // The monostate alternative has no telegrammWatch, so the test must be made at compile time
    // for the visitor to build.
    std::visit(
        [&](auto& parser) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(parser)>, std::monostate>)
                parser.telegrammWatch(bytes, sender);
        },
        l.parser);
}

// Sorts what the parsers deliver: frames with a failed check are counted and reported with their
// bytes, overlong ones are reported by address only, and the others go to the gateway with their
// protocol and sender.
void LanListeners::onFrame(Listener& l, const ParsedFrame& f) {
    // An odd LanDebug shows every whole EQor or Wum frame, before its check decides.
    if (f.kind != ParsedKind::TooLong && l.protocol != Protocol::Qor && lanDebug() % 2 == 1 && monitor::serviceOn())
        gateway_->writeLine(stampAfter("-> "), std::string(l.protocol == Protocol::EQor ? "EQOR" : "WUM") +
                                                   " Rahmen IP:" + std::string(f.sender) + toHexText(f.frame));
    if (f.kind == ParsedKind::BadCheck) {
        metrics::bump(lanCounters(l.protocol).dropped[static_cast<std::size_t>(metrics::Drop::BadCheck)]);
        gateway_->AddReceiveErrorText("7016", std::string(messageText(7016)) + " IP:" + std::string(f.sender) +
                                                  toHexText(f.frame));
        return;
    }
    if (f.kind == ParsedKind::TooLong) {
        gateway_->AddReceiveErrorText("too-long", "Fehler: Telegramm zu lang, verworfen. IP:" + std::string(f.sender));
        return;
    }
    gateway_->receive(f.telegram, l.protocol, f.sender);
}

// Sends one frame as one datagram, wrapped when the listener uses AES. A false result makes
// sendLAN return false too, so the device stays pending.
bool LanListeners::sendFrame(Protocol protocol, const std::string& ip, int port, std::span<const std::uint8_t> frame) {
    // Held for the whole send, so closeTransport cannot close the socket halfway through.
    std::lock_guard<std::mutex> guard(sendMutex_);
    if (!qor_ || !gateway_) return false;
    Listener& l = listenerOf(protocol);
    if (!l.socket.is_open()) return false;
    // Limits a wrapped frame: with 32-byte blocks 2048 - 34 = 2014 bytes remain, which is 62 whole
    // blocks or 1984 bytes; a longer frame is refused.
    std::array<std::uint8_t, kMaxDatagramSize> wrapped{};
    std::span<const std::uint8_t> datagram = frame;
    if (l.aes) {
        std::string error;
        const std::size_t n = encryptDatagram(aes_, frame, wrapped, &error);
        if (n == 0) {
            // Silent on a settings fault, which would otherwise repeat the line from opening for
            // every frame.
            if (aes_.error.empty()) gateway_->AddText(" CListenTlg::SendTo() - AES: " + error);
            return false;
        }
        datagram = std::span<const std::uint8_t>(wrapped.data(), n);
    }
    asio::error_code ec;
    // Only a dotted IPv4 address is accepted, no host name. A bad address and a bad port are
    // reported with the same code.
    const auto address = asio::ip::make_address_v4(ip, ec);
    if (ec || port < 0 || port > 65535) {
        gateway_->AddText(format(" CListenTlg::SendTo() - IP:%s Socket Error:%d", ip.c_str(),
                                 static_cast<int>(asio::error::invalid_argument)));
        return false;
    }
    // The socket is non-blocking, so a full send buffer comes back as an error in ec instead of
    // holding up the caller.
    const std::size_t sent =
        l.socket.send_to(asio::buffer(datagram.data(), datagram.size()),
                         udp::endpoint(address, static_cast<unsigned short>(port)), 0, ec);
    if (ec) {
        gateway_->AddText(format(" CListenTlg::SendTo() - IP:%s Socket Error:%d", ip.c_str(), ec.value()));
        return false;
    }
    if (sent != datagram.size()) {
        gateway_->AddText(" CListenTlg::SendTo() - Socket Error: falsche Länge zurück geliefert.");
        return false;
    }
    return true;
}

void LanListeners::serviceStep() {
    // xport_ is null before opening and after closing, when there is nothing to step.
    if (xport_) xport_->step();
}

// Takes the transport down in a fixed order: close the sockets, let the aborted receives run their
// handlers, then destroy the listeners. Destroying them earlier would leave those handlers with
// dangling references. With nothing open it has no effect, so openTransport and the destructor can
// call it at any time.
void LanListeners::closeTransport() {
    xport_.reset();
    {
        std::lock_guard<std::mutex> guard(sendMutex_);
        for (Listener* l : {qor_.get(), eqor_.get(), wum_.get()}) {
            asio::error_code ignored;
            if (l) l->socket.close(ignored);
        }
    }
    // Let the aborted receives finish before the listeners go away. close()
    // runs on the run loop's thread (or while the loop is not run).
    if (gateway_) {
        asio::io_context& io = gateway_->eventLoop().context();
        // Closing a socket only queues its aborted handler; poll runs the handlers that are ready
        // without waiting for more. A stopped context would run none, so the loop ends then.
        for (int i = 0; i < 100 && !io.stopped(); ++i) {
            const bool pending = (qor_ && qor_->receiving) || (eqor_ && eqor_->receiving) || (wum_ && wum_->receiving);
            if (!pending) break;
            io.poll();
        }
    }
    qor_.reset();
    eqor_.reset();
    wum_.reset();
}

}  // namespace quelnet
