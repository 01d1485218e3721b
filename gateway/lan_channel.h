#pragma once
// The gateway's LAN channel as the engine sees it: opened by connect, asked
// to send one framed telegram to a device's address by the dispatch, closed
// by disconnect. The UDP listeners implement it; tests may record instead.
#include <cstdint>
#include <span>
#include <string>

#include "telegram/device_address.h"

namespace quelnet {

class QuelnetComm;

class LanChannel {
public:
    virtual ~LanChannel() = default;
    // Opens the listeners (Qor, EQor, Wum); true when the channel counts as started.
    virtual bool open(QuelnetComm& gateway) = 0;
    virtual void close() = 0;
    // Sends one frame through the listener of `protocol` to ip:port; true when sent.
    virtual bool sendFrame(Protocol protocol, const std::string& ip, int port, std::span<const std::uint8_t> frame) = 0;
};

}  // namespace quelnet
