/*
 * Builds EQor telegrams from a type or hex text, reads their address fields, hands them to the
 * framing code and writes their log texts. The log texts in hex go through maskedSlice(), which
 * asks secretRange() where a password lies, so a new text should be put together from field() or
 * maskedSlice() and not from slice(). fieldText() chooses between plain data, the inner header and
 * the parameter text. Positions are fixed indexes into the unstuffed bytes: after stuffInPlace()
 * they may be shifted, and buildFrame() would double each DLE once more.
 */
#include "telegram/eqor_telegram.h"

#include <algorithm>

#include "telegram/checksum.h"
#include "telegram/frame.h"
#include "telegram/hex_text.h"

namespace quelnet {

Array pcUidBytes(std::string_view text) {
    Array out{0, 0, 0, 0};
    for (std::size_t g = 0; g < 4; ++g) {
        const std::size_t pos = 1 + 3 * g;
        // Groups missing from a short text leave their bytes zero: " 12 34" gives 00 00 34 12.
        if (pos >= text.size()) break;
        unsigned v = 0;
        // v starts at 0 for each group, so a group without hex digits gives 0 and not the value of
        // the one before.
        scanHexNumber(text.substr(pos, 2), 0, 0, v);
        out[3 - g] = static_cast<std::uint8_t>(v);
    }
    return out;
}

EQorTelegram::EQorTelegram(std::uint8_t type) : CTelegram(Array{0, 0, 0, 0, 0, 0, 0, 0, 0, type, 0, 0}) {}

EQorTelegram::EQorTelegram(std::string_view hex) : CTelegram(hexTextBytes(hex)) {}

int EQorTelegram::getDN() const {
    const int dn = byteAt(11);
    return dn == 0 ? 1 : dn;
}

Array EQorTelegram::sourceBytes() const {
    // A telegram cut off inside the sender address gives the bytes it has: 7 bytes in all give 3.
    if (size() <= 4) return {};
    return Array(bytes_.data() + 4, static_cast<std::size_t>(std::min(4, size() - 4)));
}

Array EQorTelegram::destinationBytes() const {
    return Array(bytes_.data(), static_cast<std::size_t>(std::min(4, size())));
}

std::string EQorTelegram::destinationTextReversed() const {
    // All four bytes are needed here, while destinationBytes() also returns a shorter address.
    if (size() < 4) return {};
    const std::uint8_t rev[4] = {bytes_[3], bytes_[2], bytes_[1], bytes_[0]};
    return toHexText(rev, 4);
}

std::string EQorTelegram::infoSixBytesText() const {
    return isInfoTelegram() ? CTelegram::infoSixBytesText() : std::string();
}

// A buffer of frameCapacity() bytes is enough for any content. With a smaller one the result can
// be 0.
std::size_t EQorTelegram::buildFrame(std::span<std::uint8_t> out) const { return buildEqorFrame(bytes_.span(), out); }

std::size_t EQorTelegram::frameCapacity() const { return eqorFrameCapacity(bytes_.size()); }

void EQorTelegram::setDataText(std::string_view hex) { replaceData(hexTextBytes(hex), true); }

void EQorTelegram::setFromText(std::string_view hex) { bytes_.replace(hexTextBytes(hex), 0); }

void EQorTelegram::removeInfoMarker() {
    // Index 19 exists only from 20 bytes on; shorter telegrams stay as they are.
    if (size() >= 20) bytes_.removeAt(19);
}

void EQorTelegram::removeByteAfterAddress() {
    if (size() > 2) bytes_.removeAt(2);
}

// Runs over the bytes as held, while the check in a frame runs over the stuffed content. The two
// can differ as soon as the telegram holds a DLE.
std::uint16_t EQorTelegram::crcOfBytes() const { return crc15Can(bytes_.data(), bytes_.size()); }

void EQorTelegram::stuffInPlace() {
    if (std::find(bytes_.begin(), bytes_.end(), kDle) == bytes_.end()) return;
    Array stuffed;
    // Room for the worst case first, then cut to the length really written: 10 05 gets 4 bytes,
    // becomes 10 10 05 and is cut to 3.
    stuffed.setSize(2 * bytes_.size());
    stuffed.setSize(dleStuff(bytes_.data(), bytes_.size(), stuffed.data()));
    bytes_ = std::move(stuffed);
}

// Configuration telegrams (FT 's'): inner FT at byte 18, inner GK at 19.
// Inner FT 5 (start of external configuration) carries the password from
// byte 23 on; inner FT 9 (parameter) carries the parameter value in bytes
// 24..26, which is the password for parameter 22 (parameter 9 of a central
// unit, GK 4..7). The range is masked whatever the telegram's direction.
EQorTelegram::ByteRange EQorTelegram::secretRange() const {
    if (byteOr(9, 0) != kTypeConfig || size() <= 18) return {};
    switch (bytes_[18]) {
        // The range runs to the end of the telegram, so whatever follows the password is masked
        // with it.
        case 5: return size() > 23 ? ByteRange{23, size()} : ByteRange{};
        case 9: {
            const int p = byteAt(23) & 0x1F;
            const int gk = byteAt(19);
            const bool centralUnit = gk > 3 && gk < 8;
            const bool password = centralUnit ? p == 9 : p == 22;
            if (!password || size() <= 24) return {};
            // A telegram that ends inside the value masks what is there: with 26 bytes the range
            // is 24 to 26, end not included.
            return ByteRange{24, std::min(27, size())};
        }
        default: return {};
    }
}

std::string EQorTelegram::maskedSlice(int start, int count) const {
    std::string text = slice(start, count);
    // An empty slice has no characters to overwrite, so the loop below must not run on it.
    if (text.empty()) return text;
    const ByteRange secret = secretRange();
    // Only the overlap of slice and secret is masked. Without a secret both ends are 0 and the
    // loop does not run.
    for (int i = std::max(start, secret.first); i < std::min(start + count, secret.end); ++i) {
        // Each byte takes three characters, a blank and two digits: with start 24, byte 25 begins
        // at 3 and its digits are at 4 and 5.
        const auto at = static_cast<std::size_t>(3 * (i - start));
        text[at + 1] = '*';
        text[at + 2] = '*';
    }
    return text;
}

std::string EQorTelegram::field(int start, int count) const { return withoutLeadingBlanks(maskedSlice(start, count)); }

std::string EQorTelegram::headerDecodeText() const {
    return "  AN:" + field(0, 4) + "  VON:" + field(4, 4) + "  FC:" + field(8, 1) + "  FT:" + field(9, 1) +
           "  GK:" + field(10, 1) + "  DN:" + field(11, 1);
}

std::string EQorTelegram::configHeaderText() const {
    const int n = size();
    // Joined from bytes 13, 15 and 16, because the mode byte 14 lies in between. Blanks are
    // stripped after joining, as the first part alone may be empty.
    const std::string uidIn = withoutLeadingBlanks(maskedSlice(13, 1) + maskedSlice(15, 2));
    const std::string modeText =
        " MODE:" + field(14, 1) + "  FC:" + field(17, 1) + "  FT:" + field(18, 1) + "  GK:" + field(19, 1);
    std::string an;
    std::string von;
    std::string data;
    switch (byteAt(18)) {
        case 3:
            an = "00 00 00";
            von = field(20, 3);
            // Stops four bytes before the end, as 20 + (n - 24) = n - 4. The other cases stop five
            // bytes before it.
            data = "  DATA:" + field(20, n - 24);
            break;
        case 4:
            an = "00 00 00";
            von = uidIn;
            data = "  DATA:" + field(20, n - 25);
            break;
        case 5:
            von = field(20, 3);
            // The password starts at byte 23 too, so this data comes out as "**" groups. AN stays
            // empty for this type.
            data = " DATA: " + field(23, n - 28);
            break;
        case 9:
            an = (byteAt(23) & 0x01) ? uidIn : field(20, 3);
            data = "  CMD:" + field(23, 1) + "  DATA:" + field(24, n - 29);
            break;
        case 10:
        case 11:
            an = uidIn;
            von = field(20, 3);
            data = "  DATA:" + field(23, n - 28);
            break;
        default:
            an = "00 00 00";
            von = uidIn;
            data = "  DATA:" + field(20, n - 25);
            break;
    }
    return "  AN:" + an + "  VON:" + von + modeText + data;
}

// Configuration telegrams show their inner header, or with `parameters`
// their parameter text, in place of the data.
std::string EQorTelegram::fieldText(bool parameters) const {
    // Either text hides the password by its own means: parameterText() prints a fixed mask,
    // configHeaderText() goes through field().
    if (isType(kTypeConfig)) return headerDecodeText() + (parameters ? parameterText() : configHeaderText());
    return headerDecodeText() + "  DATA:" + field(kHeaderSize, dataLength());
}

}  // namespace quelnet
