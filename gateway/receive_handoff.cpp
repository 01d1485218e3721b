// The one receive hand-off: every channel's reader delivers its received
// telegrams here, and only here is the ACK mutex taken for received data.
#include <cstdio>

#include "gateway/eqor_handler.h"
#include "gateway/quelnet_comm.h"

namespace quelnet {

void QuelnetComm::receive(std::span<const std::uint8_t> telegram, Protocol protocol, std::string_view sender,
                          const ReceiveSource& source) {
    GatewayLock lock(ackMutex_);
    if (!lock.owns()) {
        if (source.timeoutToLog) AddText(source.timeoutLine);
        else std::printf("%s\n", source.timeoutLine);
        return;
    }
    switch (protocol) {
        case Protocol::Qor:
            processReceivedBytes(telegram, sender);
            break;
        case Protocol::EQor:
            eqor_->receive(telegram, sender);
            break;
        case Protocol::Wum: {
            // Its handler comes with its queue: until then the telegram is shown only.
            std::span<const std::uint8_t> t = telegram;
            if (t.size() >= 2) t = t.first(t.size() - 2);
            if (t.empty()) break;
            monitorEqorReceived(*makeTelegramOf(protocol, Array(t)));
            break;
        }
    }
}

}  // namespace quelnet
