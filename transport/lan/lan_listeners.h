#pragma once
// The transport of the LAN channel: one UDP listener per protocol (Qor on `LanPort`,
// EQor on `LanPortEqor`, Wum on `LanPortWum`), each with its receive parser
// and optional AES wrapping of whole datagrams. Receiving runs on the run
// loop's event loop; sendFrame is called by the send thread and sends on the
// same socket (the sockets are non-blocking from the start, so the two
// directions share no mutable socket state).
#include <array>
#include <asio/ip/udp.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "transport/lan/lan_channel.h"
#include "transport/lan/aes_datagram.h"
#include "transport/tlg_parser.h"
#include "transport/lan/xport/xport_port.h"

namespace quelnet {

class LanListeners : public LanChannel {
public:
    LanListeners();
    ~LanListeners() override;

    // The bound port of a listener (0 when it is not open).
    int localPort(Protocol protocol) const;
    // The XPort configuration port opened with the listeners (null while closed).
    XportPort* xport() { return xport_.get(); }
    void serviceStep() override;

protected:
    bool openTransport(QuelnetComm& gateway) override;
    void closeTransport() override;
    bool sendFrame(Protocol protocol, const std::string& ip, int port, std::span<const std::uint8_t> frame) override;

private:
    struct Listener;
    bool openListener(Listener& l, int port);
    bool enableBroadcast(Listener& l);
    void startReceive(Listener& l);
    void onReceive(Listener& l, std::size_t length);
    void onFrame(Listener& l, const ParsedFrame& f);
    Listener& listenerOf(Protocol protocol);

    QuelnetComm* gateway_ = nullptr;
    LanAesSettings aes_;
    std::mutex sendMutex_;
    std::unique_ptr<Listener> qor_;
    std::unique_ptr<Listener> eqor_;
    std::unique_ptr<Listener> wum_;
    std::unique_ptr<XportPort> xport_;
};

}  // namespace quelnet
