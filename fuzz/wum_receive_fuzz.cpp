// Received Wum datagrams through the receive parser into the receive
// classification, with a recording fake of the device table; the bytes are
// also handed over directly, as any other caller may. The first byte picks
// the sender and the device's pending request; every route taken must agree
// with the telegram and the fake.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/wum/wum_handler.h"
#include "telegram/telegram.h"
#include "transport/tlg_parser.h"

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

const std::vector<std::string> kAddresses = {"127.0.0.1", "127.0.0.2", "127.0.0.1"};

struct Recording {
    int lookups = 0;
    int pendingAsked = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    const std::string sender = (mode & 0x01) ? "127.0.0.9" : (mode & 0x02) ? "127.0.0.2" : "127.0.0.1";
    quelnet::WumPending pending;
    switch ((mode >> 2) & 3) {
        case 0: break;  // nothing pending
        case 1: pending.group = 'Q', pending.key = quelnet::kWumKeyStatusRequest; break;
        case 2: pending.group = quelnet::kTypeInfoZ, pending.key = 0; break;
        default: pending.group = 'Q', pending.key = 0x20; break;
    }
    pending.waiting = (mode & 0x10) != 0;
    pending.lfnr = (mode & 0x20) ? 7 : 0;

    Recording rec;
    quelnet::WumReceiveContext c;
    c.findByChannelAddress = [&](const std::string& address) {
        ++rec.lookups;
        for (std::size_t i = 0; i < kAddresses.size(); ++i)
            if (kAddresses[i] == address) return static_cast<int>(i);
        return -1;
    };
    c.pending = [&](int index) {
        ++rec.pendingAsked;
        require(index >= 0 && index < static_cast<int>(kAddresses.size()));
        return pending;
    };

    auto check = [&](std::span<const std::uint8_t> telegram) {
        rec = {};
        const quelnet::WumClass got = quelnet::classifyWum(telegram, sender, c);
        if (telegram.size() < quelnet::kWumMinReceived) {
            require(got.route == quelnet::WumRoute::TooShort && rec.lookups == 0);
            return;
        }
        require(rec.lookups == 1);
        const bool known = sender != "127.0.0.9";
        require((got.route == quelnet::WumRoute::UnknownSender) == !known);
        if (!known) return;
        // Of two devices behind one address the first gets the telegram.
        require(got.index == (sender == "127.0.0.1" ? 0 : 1));
        const bool report = telegram[4] == quelnet::kWumKeyStatusReport;
        require(got.route == (report ? quelnet::WumRoute::Report : quelnet::WumRoute::Shown));
        require(rec.pendingAsked == (report ? 1 : 0));
        require(got.answersRow ==
                (report && pending.waiting && pending.lfnr != 0 && pending.group == quelnet::kTypeInfoZ));
        require(got.releases == (report && (got.answersRow || pending.key == quelnet::kWumKeyStatusRequest)));
    };

    const std::span<const std::uint8_t> input(data + 1, size - 1);
    check(input);
    quelnet::TlgPParser parser([&](const quelnet::ParsedFrame& f) {
        if (f.kind != quelnet::ParsedKind::Telegram) return;
        require(f.telegram.size() >= quelnet::kWumMinReceived);
        check(f.telegram);
    });
    parser.telegrammWatch(input, sender);
    return 0;
}
