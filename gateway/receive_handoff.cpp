// The one receive hand-off: every channel's reader delivers its received
// telegrams here, and only here is the ACK mutex taken for received data.
#include <cstdio>

#include "gateway/eqor/eqor_handler.h"
#include "gateway/wum/wum_handler.h"
#include "gateway/quelnet_comm.h"

namespace quelnet {

void QuelnetComm::receive(std::span<const std::uint8_t> telegram, Protocol protocol, std::string_view sender,
                          const ReceiveSource& source) {
    // A gateway of a standby pair that may not send now handles nothing it
    // receives: no answer, no acknowledgement, no row.
    if (!standbyMaySend()) return;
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
        case Protocol::Wum:
            wum_->receive(telegram, sender);
            break;
    }
    // An answer frees its device (and a place in its packet); a repeat or a
    // reply may be waiting for the dispatch.
    wakeSendThread();
}

}  // namespace quelnet
