// What a received EQor telegram is, before any device is touched: traffic
// between others, broadcasts, telegrams of unknown or foreign senders, and
// those handled for a device. Pure: the fuzz target drives it directly.
#include <cctype>

#include "device/channel_kind.h"
#include "gateway/eqor/eqor_handler.h"
#include "telegram/eqor_telegram.h"

namespace quelnet {
namespace {

constexpr const char* kNoCpu = " 00 00 00 00";

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

EqorClass classifyEqor(std::span<const std::uint8_t> bytes, std::string_view sender, const EqorReceiveContext& c) {
    EqorClass out;
    // A forged frame can pass its check with less than a header; nothing may be read past its end.
    if (bytes.size() < static_cast<std::size_t>(EQorTelegram::kHeaderSize)) return out;
    const EQorTelegram t(bytes.data(), bytes.size());
    const std::string an = t.destinationTextReversed();
    const int dn = t.getDN();
    const int index = c.findByUid ? c.findByUid(t.sourceTextReversed(), dn) : -1;
    out.index = index;
    if (!sameText(an, c.pcUid)) {
        if (an != kNoCpu) {
            out.route = index >= 0 ? EqorRoute::Monitored : EqorRoute::OthersUnknown;
            return out;
        }
        out.broadcast = true;
        if (c.broadcastSafe == 0 && t.isType('s')) {
            out.route = EqorRoute::BroadcastIgnored;
            return out;
        }
        if (c.broadcastEnabled == 0 || !c.channelUsed) {
            out.route = index >= 0 ? EqorRoute::BroadcastKnown : EqorRoute::BroadcastShown;
            return out;
        }
    }
    if (t.getGK() == 1) {
        out.route = EqorRoute::GkOne;
        return out;
    }
    if (index < 0) {
        const int info = t.isType('u') && c.infoRequestDevice ? c.infoRequestDevice() : -1;
        if (info < 0) {
            out.route = out.broadcast ? EqorRoute::UnknownBroadcast : EqorRoute::Monitoring;
            return out;
        }
        // The answer to an information request names a device not known by its CPU id yet.
        out.index = info;
        out.route = EqorRoute::Handle;
        return out;
    }
    // A known LAN device answers from its own address only.
    if (!sender.empty() && c.channelKind && c.channelAddress && c.channelKind(index) == kChannelLan) {
        const std::string ip = c.channelAddress(index);
        if (!ip.empty() && ip != sender) {
            out.route = EqorRoute::ForeignSender;
            return out;
        }
    }
    out.route = EqorRoute::Handle;
    return out;
}

}  // namespace quelnet
