/*
 * Implements the reading, formatting and editing that the telegram protocols share, working on one
 * byte array, bytes_. The header size and the information test, which subclasses can set, decide
 * where data and information values start. byteAt and dataByte give 0 for a missing byte, whereas
 * slices give empty text when the range passes the end. Nothing derived is stored, so an edit
 * shows in the next read.
 */
#include "telegram/telegram.h"

#include <algorithm>
#include <cstdio>

#include "base/settings.h"
#include "telegram/hex_text.h"

namespace quelnet {

DecodeStyle currentDecodeStyle() {
    const std::string v = getSetting("TlgDecodeType");
    if (v == "DECODE") return DecodeStyle::Decode;
    if (v == "LONG" || v == "ALL") return DecodeStyle::Long;
    return DecodeStyle::None;
}

Array CTelegram::addressPrefix() const { return Array(bytes_.data(), std::min<std::size_t>(2, bytes_.size())); }

// Bytes 01 02 give 1 * 256 + 2 + 1 = 259; an empty telegram gives 1.
int CTelegram::addressNumber() const { return byteAt(0) * 256 + byteAt(1) + 1; }

std::string CTelegram::addressNumberText() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%05d", addressNumber());
    return buf;
}

int CTelegram::infoKind() const { return isInfoTelegram() ? dataByte(2) : 0; }

// With a header of 5 the address is bytes 9 to 12, so at least 13 bytes are needed. An address of
// four zeros is treated as none.
std::string CTelegram::infoIpText() const {
    const int at = headerSize() + kInfoHeaderSize;
    if (size() <= at + 3) return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", byteAt(at), byteAt(at + 1), byteAt(at + 2), byteAt(at + 3));
    const std::string text = buf;
    return text == "0.0.0.0" ? std::string() : text;
}

std::string CTelegram::infoSixBytesText() const {
    const int at = headerSize() + kInfoHeaderSize;
    if (size() <= at + 5) return {};
    return slice(at, 6);
}

// Prints data bytes 4 to 8 in decimal, with 00 for missing ones. Values above 99 take three
// digits, so the text has no fixed width.
std::string CTelegram::decimalInfoText() const {
    std::string out;
    char buf[8];
    for (int i = 0; i < 5; ++i) {
        std::snprintf(buf, sizeof buf, " %02d", dataByte(kInfoHeaderSize + i));
        out += buf;
    }
    return out;
}

std::string CTelegram::infoRestText() const {
    const int at = headerSize() + kInfoHeaderSize;
    return slice(at, size() - at);
}

// The result has six bytes even for a short telegram, because dataByte fills the gap with 0.
Array CTelegram::infoSixBytes() const {
    const int a = infoOffset();
    Array out;
    for (int i = 0; i < 6; ++i) out.add(dataByte(a + i));
    return out;
}

// Also true when no byte lies at or past the offset, as the loop then does not run. A caller that
// needs a value to be present must check the size itself.
bool CTelegram::dataZeroFromInfoOffset() const {
    const std::size_t from = static_cast<std::size_t>(headerSize() + infoOffset());
    for (std::size_t i = from; i < bytes_.size(); ++i)
        if (bytes_[i] != 0) return false;
    return true;
}

std::string CTelegram::hexText() const { return toHexText(bytes_.span()); }

std::string CTelegram::styledText(bool parameters) const {
    switch (currentDecodeStyle()) {
        case DecodeStyle::Long: return " " + logHexText();
        case DecodeStyle::Decode: return fieldText(parameters);
        case DecodeStyle::None: break;
    }
    return {};
}

std::string CTelegram::slice(int start, int count) const { return hexSlice(bytes_.span(), start, count); }

std::string CTelegram::dataHexRange(int first, int count) const {
    // A negative `first` would reach back into the header.
    if (first < 0) return {};
    return slice(headerSize() + first, count);
}

std::string CTelegram::dataHexText() const { return slice(headerSize(), dataLength()); }

std::uint8_t CTelegram::dataByte(int i) const {
    if (i < 0) return 0;
    return static_cast<std::uint8_t>(byteOr(headerSize() + i, 0));
}

std::uint8_t CTelegram::byteAt(int i) const { return static_cast<std::uint8_t>(byteOr(i, 0)); }

// In a telegram of 10 bytes these are bytes 6 and 7, high byte first. Below four bytes the
// negative indices read as 0.
int CTelegram::tailWord() const { return byteAt(size() - 4) * 256 + byteAt(size() - 3); }

Array CTelegram::dataBytes() const {
    // The length is negative for a telegram shorter than its header and would become a huge size_t
    // below.
    if (dataLength() <= 0) return {};
    return Array(bytes_.data() + headerSize(), static_cast<std::size_t>(dataLength()));
}

bool CTelegram::copyTo(std::span<std::uint8_t> out) const { return copyToCounted(out) >= 0; }

// Failure is -1 and not 0, because an empty telegram is copied successfully with a count of 0;
// copyTo relies on that difference.
int CTelegram::copyToCounted(std::span<std::uint8_t> out) const {
    if (out.size() < bytes_.size()) return -1;
    std::copy(bytes_.begin(), bytes_.end(), out.begin());
    return size();
}

bool CTelegram::dataEquals(const Array& data) const {
    const int n = dataLength();
    if (n <= 0 || static_cast<std::size_t>(n) != data.size()) return false;
    return std::equal(data.begin(), data.end(), bytes_.begin() + headerSize());
}

void CTelegram::setAddress(const Array& address) { bytes_.replace(address, 0); }

// 254 gives 255, 255 wraps to 0, and 256 or more also gives 0. Since % keeps the sign in C++, 256
// is added before the second %: -2 becomes -1, then 255.
void CTelegram::setFCNext(int n) {
    setFC(n < 256 ? static_cast<std::uint8_t>(((n + 1) % 256 + 256) % 256) : 0);
}

bool CTelegram::setHeaderByte(int index, std::uint8_t value, const char* operation) {
    if (index >= size()) {
        std::printf("Error: %s on a telegram of %d bytes\n", operation, size());
        std::fflush(stdout);
        return false;
    }
    bytes_[static_cast<std::size_t>(index)] = value;
    return true;
}

std::string CTelegram::bytes7to4Text() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, " %02X %02X %02X %02X", byteAt(7), byteAt(6), byteAt(5), byteAt(4));
    return buf;
}

void CTelegram::setDataBytes(const Array& data) { replaceData(data, false); }

// With data AA BB and new bytes 01 02, the data part becomes BB 01 02, or just 01 02 with
// `wholeDataPart`. A telegram no longer than its header loses nothing and is not padded, so the
// new bytes follow directly on what is there.
void CTelegram::replaceData(const Array& data, bool wholeDataPart) {
    const auto h = static_cast<std::size_t>(headerSize());
    if (bytes_.size() > h) {
        if (wholeDataPart)
            bytes_.setSize(h);
        else
            bytes_.removeAt(h);
    }
    bytes_.append(data);
}

}  // namespace quelnet
