// Explicit messages and service-pin records as the LON library delivers
// them. The first byte picks what the rest is: even, an explicit message
// (its code, then its data); odd, a service-pin record. Whatever comes, the
// decode must agree with the checks it claims to have matched, and an EQor
// telegram sent in the channel's own layout must decode to itself.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "telegram/checksum.h"
#include "telegram/frame.h"
#include "transport/lon/lon_messages.h"

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

void explicitMessage(std::uint8_t code, std::span<const std::uint8_t> data) {
    using K = quelnet::LonReceipt::Kind;
    const quelnet::LonReceipt r = quelnet::decodeExplicitMessage(code, data);
    switch (r.kind) {
        case K::Ignored:
            require(code == quelnet::kLonIgnoredCode);
            break;
        case K::TooShort:
            require(data.size() < (code == quelnet::kLonEqorCode ? 3u : 2u));
            break;
        case K::Eqor: {
            require(code == quelnet::kLonEqorCode && r.telegram.size() + 2 == data.size());
            const unsigned received = data[data.size() - 2] + 256u * data[data.size() - 1];
            std::vector<std::uint8_t> stuffed(2 * r.telegram.size());
            stuffed.resize(quelnet::dleStuff(r.telegram.data(), r.telegram.size(), stuffed.data()));
            require(quelnet::crc15Can(r.telegram.data(), r.telegram.size()) == received ||
                    quelnet::crc15Can(stuffed.data(), stuffed.size()) == received);
            break;
        }
        case K::Qor:
            require(code != quelnet::kLonEqorCode && r.telegram.size() + 1 <= data.size());
            break;
        case K::BadCheck:
            require(data.size() >= 2);
            break;
    }
    // The channel's own EQor layout, read back as received (without code and length byte).
    const auto sent = quelnet::lonMessageData(quelnet::LonLayout::Eqor, 13, data);
    if (sent && !data.empty()) {
        const auto back = quelnet::decodeExplicitMessage(quelnet::kLonEqorCode, sent->span().subspan(2));
        require(back.kind == K::Eqor && back.telegram.span().size() == data.size());
        for (std::size_t i = 0; i < data.size(); ++i) require(back.telegram[i] == data[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::span<const std::uint8_t> rest(data + 2, size - 2);
    if ((data[0] & 1) == 0) {
        explicitMessage(data[1], rest);
    } else {
        const std::span<const std::uint8_t> record(data + 1, size - 1);
        const auto t = quelnet::servicePinTelegram(record);
        require(t.has_value() == (record.size() >= quelnet::kServicePinRecordLength));
        if (t) {
            require(t->size() == quelnet::kServicePinTelegramLength && (*t)[3] == 0x53);
            for (std::size_t i = 0; i < quelnet::kServicePinRecordLength; ++i) require((*t)[5 + i] == record[i]);
        }
    }
    return 0;
}
