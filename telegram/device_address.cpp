/*
 * Turns a device's stored hex texts into numbers, bytes and display texts, and maps its type code
 * to a protocol. Bytes missing from an address or identifier count as zero.
 */
#include "telegram/device_address.h"

#include <cstdio>

#include "telegram/hex_text.h"

namespace quelnet {

int deviceAddressNumber(std::string_view addressText) {
    Array a;
    parseHexTextPrefix(addressText, 6, a);
    // ' 01 0A' gives 1 * 256 + 10 = 266, which deviceAddressText5 shows as 00267.
    const int hi = a.size() > 0 ? a[0] : 0;
    const int lo = a.size() > 1 ? a[1] : 0;
    return hi * 256 + lo;
}

int deviceAddressNumber1(std::string_view addressText) { return deviceAddressNumber(addressText) + 1; }

std::string deviceAddressText5(std::string_view addressText) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%05d", deviceAddressNumber1(addressText));
    return buf;
}

Array uidBytes(std::string_view text) {
    Array parsed;
    parseHexText(text, parsed);
    Array out;
    // Walks from index 3 down, so two parsed bytes AA BB become 00 00 BB AA.
    for (int i = 3; i >= 0; --i) out.add(static_cast<std::size_t>(i) < parsed.size() ? parsed[static_cast<std::size_t>(i)] : 0);
    return out;
}

std::string uidText(bool eqorDevice, std::string_view uid, std::string_view addressText) {
    if (!eqorDevice) return std::string(addressText);
    const Array b = uidBytes(uid);
    return toHexText(b.span());
}

int deviceTypeCode(std::string_view gkText) {
    // The stored form " XX" directly; asked for every device of every walk.
    if (gkText.size() >= 3 && gkText[0] == ' ') {
        // ' 36' gives 3 * 16 + 6 = 54, which is 0x36 and selects EQor; a non-hex digit falls
        // through to the general scan.
        const int high = hexDigitValue(gkText[1]), low = hexDigitValue(gkText[2]);
        if (high >= 0 && low >= 0) return high * 16 + low;
    }
    unsigned v = 0;
    scanHexNumber(gkText.substr(0, 3), 0, 0, v);
    return static_cast<int>(v);
}

Protocol protocolOfTypeCode(int code) {
    switch (code) {
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:
        case 0x36: return Protocol::EQor;
        case 0x31: return Protocol::Wum;
        default: return Protocol::Qor;
    }
}

}  // namespace quelnet
