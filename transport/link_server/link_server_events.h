#pragma once
// The events of the link server. The implementation of LinkServer calls them
// one at a time on a thread of its own.
#include <cstdint>
#include <string>

#include "transport/link_server/link_server.h"

namespace quelnet {

class LinkServerEvents {
public:
    virtual ~LinkServerEvents() = default;

    virtual void evString(std::uint32_t a, std::uint32_t b, const std::string& text) = 0;
    virtual void evDouble(std::uint32_t a, std::uint32_t b, double value) = 0;
    virtual void evBool(std::uint32_t a, std::uint32_t b, bool value) = 0;
    virtual void evRaw(std::uint32_t a, std::uint32_t b, const OptionalBytes& bytes) = 0;
    virtual void evStatus(std::uint32_t a, std::uint32_t b, std::uint32_t status) = 0;
    virtual void evError(std::uint32_t fileIndexOrDpId, std::uint32_t b, std::uint32_t errorCode) = 0;
    virtual void evProperty(std::uint32_t a, const OptionalBytes& bytes) = 0;
    virtual void evInit(std::uint32_t flag) = 0;
    // `message` holds the service type, authentication, priority, message
    // code, address and data of the message that failed.
    virtual void evErrorExpMessage(std::uint16_t errorCode, std::uint16_t completionCode, const ExpMessage& message) = 0;
    // `values`: the seven numbers of the event; the fourth is the message code.
    virtual void evExpMsg(const std::uint16_t (&values)[7], const OptionalBytes& address, const OptionalBytes& data) = 0;

    // Not an event of the server: the connection to it was lost (false) or
    // made again (true). Delivered in order with the events.
    virtual void connectionChanged(bool /*up*/) {}
};

}  // namespace quelnet
