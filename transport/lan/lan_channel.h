#pragma once
// The LAN channel: devices reached by UDP datagrams at their IP address and
// port. This class holds what the gateway does with a device's telegram on
// the LAN (`sendLAN`: the local answers of connect and local-settings
// telegrams, the frame, the answers the LAN gives itself); the datagrams
// themselves go through the transport below it, the UDP listeners
// (LanListeners) or, in tests, a recording stand-in.
#include <cstdint>
#include <span>
#include <string>

#include "gateway/channel.h"
#include "telegram/device_address.h"

namespace quelnet {

class LanChannel : public Channel {
public:
    bool open(QuelnetComm& gateway) final;
    void close() final;
    bool send(int index, const CTelegram& telegram) final;
    bool acknowledge(int index, const CTelegram& reply) final;

    // The LAN's step of the dispatch for device `index`: true when the
    // telegram was sent or answered locally, false when nothing was sent.
    bool sendLAN(int index, const CTelegram& telegram);

protected:
    QuelnetComm* gateway() const { return gateway_; }
    // The transport: opened after the LAN parameter set is loaded; true when
    // the channel counts as started.
    virtual bool openTransport(QuelnetComm& gateway) = 0;
    virtual void closeTransport() = 0;
    // Sends one frame through the listener of `protocol` to ip:port; true when sent.
    virtual bool sendFrame(Protocol protocol, const std::string& ip, int port, std::span<const std::uint8_t> frame) = 0;

private:
    bool sendFrameTo(const CDoorInfo& device, Protocol protocol, const CTelegram& telegram);

    QuelnetComm* gateway_ = nullptr;
    bool askedToOpen_ = false;
};

}  // namespace quelnet
