/*
 * Converts between telegrams and the data of LON explicit messages, keeping no state between
 * calls. When sending, the check covers the stuffed telegram in each layout, though only the old
 * one also transmits the stuffed bytes. Decoding picks the protocol by message code and accepts a
 * check over either form. What cannot be converted comes back as an empty result or as a receipt
 * kind, not as an exception of its own.
 */
#include "transport/lon/lon_messages.h"

#include <vector>

#include "telegram/checksum.h"
#include "telegram/frame.h"

namespace quelnet {

namespace {

Array stuffed(std::span<const std::uint8_t> bytes) {
    // Room for the worst case, in which each byte is 0x10 and gets doubled; then cut to the real
    // length. For example, 10 05 becomes 10 10 05.
    std::vector<std::uint8_t> out(2 * bytes.size());
    out.resize(dleStuff(bytes.data(), bytes.size(), out.data()));
    return Array(out);
}

void addCrcLowFirst(Array& out, std::uint16_t crc) {
    // A check of 0x1234 goes out as 34 12.
    out.add(static_cast<std::uint8_t>(crc & 0xFF));
    out.add(static_cast<std::uint8_t>(crc >> 8));
}

}  // namespace

std::optional<Array> lonMessageData(LonLayout layout, int codeBase, std::span<const std::uint8_t> telegram) {
    Array data;
    switch (layout) {
        case LonLayout::Eqor: {
            // The 3 is the length byte and two check bytes; the code is not counted. So 225
            // telegram bytes still fit, and the length byte is then 227.
            if (telegram.size() + 3 > kLonMaxMessage) return std::nullopt;
            const Array s = stuffed(telegram);
            data.add(static_cast<std::uint8_t>(codeBase + 3));
            data.add(static_cast<std::uint8_t>(telegram.size() + 2));
            data.addBytes(telegram.data(), telegram.size());
            addCrcLowFirst(data, crc15Can(s.data(), s.size()));
            break;
        }
        case LonLayout::QorNewer: {
            // One check byte instead of two, so 226 telegram bytes fit.
            if (telegram.size() + 2 > kLonMaxMessage) return std::nullopt;
            const Array s = stuffed(telegram);
            data.add(static_cast<std::uint8_t>(codeBase));
            data.add(static_cast<std::uint8_t>(telegram.size() + 1));
            data.addBytes(telegram.data(), telegram.size());
            data.add(xorCheck(s));
            break;
        }
        case LonLayout::QorOld: {
            const Array s = stuffed(telegram);
            // The stuffed size counts here, as those bytes are sent: 114 bytes of 0x10 become 228,
            // and with 2 more they are refused.
            if (s.size() + 2 > kLonMaxMessage) return std::nullopt;
            data.add(kLonQorOldCode);
            data.add(static_cast<std::uint8_t>(s.size() + 1));
            data.append(s);
            data.add(xorCheck(s));
            break;
        }
    }
    return data;
}

int lonServiceType(int tlgType, bool connect) {
    if (connect) return 0;
    // 3 stays 3, while 4 and -1 both become 2.
    return tlgType >= 0 && tlgType <= 3 ? tlgType : 2;
}

// Any character that is not a hex digit separates: "0102 03" gives 01 02 03, and "1 02" gives only
// 02. A seventh pair makes the whole result empty instead of cutting it off.
Array lonIdOfText(std::string_view text) {
    Array id;
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) {
            high = -1;  // a lone digit before a separator is no pair
            continue;
        }
        if (high < 0) {
            high = v;
            continue;
        }
        if (id.size() == kLonIdLength) return Array();  // more than a LON id
        id.add(static_cast<std::uint8_t>(high * 16 + v));
        high = -1;
    }
    return id;
}

bool isUsableLonId(const Array& id) {
    if (id.size() != kLonIdLength) return false;
    for (std::uint8_t b : id)
        if (b != 0) return true;
    return false;
}

LonReceipt decodeExplicitMessage(std::uint8_t code, std::span<const std::uint8_t> data) {
    LonReceipt r;
    // Tested before the length, so an ignored message without data is not reported as too short.
    if (code == kLonIgnoredCode) {
        r.kind = LonReceipt::Kind::Ignored;
        return r;
    }
    const std::size_t n = data.size();
    if (code == kLonEqorCode) {
        // At least one telegram byte and the two check bytes; the receipt starts out as TooShort.
        if (n < 3) return r;
        const auto telegram = data.first(n - 2);
        r.received = data[n - 2] + 256u * data[n - 1];
        // The sender may have taken the check over the stuffed or over the plain bytes.
        const Array s = stuffed(telegram);
        const unsigned overStuffed = crc15Can(s.data(), s.size());
        if (overStuffed == r.received || crc15Can(telegram.data(), telegram.size()) == r.received) {
            r.kind = LonReceipt::Kind::Eqor;
            r.telegram = Array(telegram);
            return r;
        }
        r.kind = LonReceipt::Kind::BadCheck;
        // For a mismatch only the check over the stuffed bytes is reported.
        r.computed = overStuffed;
        return r;
    }
    if (n < 2) return r;
    const auto telegram = data.first(n - 1);
    r.received = data[n - 1];
    // Stuffing adds one more 0x10 to the XOR for each 0x10 in the telegram, so the two checks
    // differ only when their count is odd.
    unsigned check = xorCheck(telegram.data(), telegram.size());
    if (check != r.received) {
        const Array s = stuffed(telegram);
        check = xorCheck(s);
    }
    if (check != r.received) {
        r.kind = LonReceipt::Kind::BadCheck;
        r.computed = check;
        return r;
    }
    std::vector<std::uint8_t> plain(telegram.begin(), telegram.end());
    // Reduced only after the check, which covers the bytes as they arrived.
    plain.resize(dleUnstuff(plain.data(), plain.size()));
    r.kind = LonReceipt::Kind::Qor;
    r.telegram = Array(plain);
    return r;
}

std::optional<Array> servicePinTelegram(std::span<const std::uint8_t> record) {
    if (record.size() < kServicePinRecordLength) return std::nullopt;
    Array t{0x00, 0x00, 0x00, 0x53, 0x01};
    // Bytes after the first 14 are left out, so the telegram has 5 + 14 = 19 bytes.
    t.addBytes(record.data(), kServicePinRecordLength);
    return t;
}

}  // namespace quelnet
