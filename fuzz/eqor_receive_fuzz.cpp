// Received EQor datagrams through the receive parser into the receive
// classification, with a recording fake of the device table. The first
// byte picks the gateway's settings; every route taken must agree with the
// telegram it was taken for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/channel_kind.h"
#include "gateway/eqor/eqor_handler.h"
#include "telegram/eqor_telegram.h"
#include "transport/tlg_parser.h"

namespace {

// A trap stops the run at the failed check and, unlike assert, still works in builds with NDEBUG.
void require(bool ok) {
    if (!ok) __builtin_trap();
}

struct FakeDevice {
    std::string uid;
    int dn;
    std::string ip;
};

// The first two share a UID and differ only in sub-device, so a lookup must use both. The second
// has no channel address, which covers the case where there is nothing to compare the sender with.
const std::vector<FakeDevice> kDevices = {
    {" 11 22 33 44", 1, "127.0.0.1"},
    {" 11 22 33 44", 2, ""},
    {" AA BB CC DD", 1, "127.0.0.2"},
};

// What the classification asked the fake, for the checks below.
struct Recording {
    int lookups = 0;
    int infoLookups = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    Recording rec;
    quelnet::EqorReceiveContext c;
    // Each setting has its own bit in the mode byte: 0x06, for example, enables broadcasts and
    // marks the channel as used, with the first gateway UID.
    c.pcUid = (mode & 0x10) ? " 00 00 00 02" : " 00 00 00 01";
    c.broadcastSafe = mode & 1;
    c.broadcastEnabled = (mode >> 1) & 1;
    c.channelUsed = (mode >> 2) & 1;
    // Either the device without a channel address or -1 for none.
    const int infoDevice = (mode & 0x08) ? 1 : -1;
    c.findByUid = [&](const std::string& uid, int dn) {
        ++rec.lookups;
        for (std::size_t i = 0; i < kDevices.size(); ++i)
            if (kDevices[i].uid == uid && kDevices[i].dn == dn) return static_cast<int>(i);
        return -1;
    };
    c.infoRequestDevice = [&] {
        ++rec.infoLookups;
        return infoDevice;
    };
    c.channelKind = [](int i) {
        // Catches a failed lookup's -1 being passed on as a device index.
        require(i >= 0 && i < static_cast<int>(kDevices.size()));
        return quelnet::kChannelLan;
    };
    c.channelAddress = [](int i) {
        require(i >= 0 && i < static_cast<int>(kDevices.size()));
        return kDevices[i].ip;
    };
    // Bit 0x20 wins over 0x40, so the empty sender needs 0x40 set and 0x20 clear.
    const std::string sender = (mode & 0x20) ? "127.0.0.2" : (mode & 0x40) ? "" : "127.0.0.1";

    quelnet::TlgEParser parser([&](const quelnet::ParsedFrame& f) {
        if (f.kind != quelnet::ParsedKind::Telegram) return;
        const quelnet::EqorClass got = quelnet::classifyEqor(f.telegram, sender, c);
        // The route must be TooShort exactly when the header is incomplete; the telegram's fields
        // are read only after this check.
        const bool tooShort = f.telegram.size() < static_cast<std::size_t>(quelnet::EQorTelegram::kHeaderSize);
        require((got.route == quelnet::EqorRoute::TooShort) == tooShort);
        if (tooShort) return;
        const quelnet::EQorTelegram t(f.telegram.data(), f.telegram.size());
        const bool toMe = t.destinationTextReversed() == c.pcUid;
        const bool toAll = t.destinationTextReversed() == " 00 00 00 00";
        require(got.broadcast == (toAll && !toMe));
        switch (got.route) {
            case quelnet::EqorRoute::Handle:
                require(got.index >= 0 && got.index < static_cast<int>(kDevices.size()));
                require(t.getGK() != 1);
                // A handled telegram is addressed to this gateway, or is a broadcast with both
                // broadcasts enabled and the channel in use.
                require(toMe || (toAll && c.broadcastEnabled && c.channelUsed));
                // The sender must match the device's address only if both are known; the device
                // named by the information request is exempt.
                if (!sender.empty() && !kDevices[static_cast<std::size_t>(got.index)].ip.empty() &&
                    got.index != infoDevice)
                    require(kDevices[static_cast<std::size_t>(got.index)].ip == sender);
                break;
            case quelnet::EqorRoute::Monitored:
                // Monitored means traffic between others: neither to this gateway nor a broadcast,
                // but from or to a device found in the table.
                require(!toMe && !toAll && got.index >= 0);
                break;
            case quelnet::EqorRoute::ForeignSender:
                // The device is known here, but its channel address differs from the sender's.
                require(got.index >= 0 && kDevices[static_cast<std::size_t>(got.index)].ip != sender);
                break;
            default:
                break;
        }
    });
    // The mode byte is left out of the stream; an input of one byte gives the parser an empty
    // span.
    parser.telegrammWatch(std::span<const std::uint8_t>(data + 1, size - 1), sender);
    return 0;
}
