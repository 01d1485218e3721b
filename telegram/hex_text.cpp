/*
 * Converts between bytes and hex text in which a byte is a blank and two upper-case digits. Byte
 * arrays are written through appendHex(). Reading rests on scanHexNumber(), which follows the
 * rules of sscanf with %x, and leaves the old value in place when it finds no number. Range
 * handling differs: hexTextOfRange() clamps its limits, hexSlice() refuses a range that does not
 * fit.
 */
#include "telegram/hex_text.h"

#include <cstdio>

namespace quelnet {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }


}  // namespace

void appendHex(std::string& out, const std::uint8_t* bytes, std::size_t count) {
    // Text already in `out` stays, and the new groups follow it: 0x1A adds " 1A".
    const std::size_t at = out.size();
    out.resize(at + 3 * count);
    char* p = out.data() + at;
    for (std::size_t i = 0; i < count; ++i) {
        *p++ = ' ';
        *p++ = kDigits[bytes[i] >> 4];
        *p++ = kDigits[bytes[i] & 0x0F];
    }
}

std::string toHexText(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    appendHex(out, bytes, count);
    return out;
}

bool appendHexText(const std::uint8_t* bytes, std::size_t count, std::string& out) {
    // Replaces the old text, unlike appendHex().
    out.clear();
    appendHex(out, bytes, count);
    return true;
}

// Both limits are inclusive and are clamped: for 4 bytes, -2 to 9 gives all four. The groups are
// appended to `text`, which stays unchanged when the range is empty.
bool hexTextOfRange(const Array& bytes, int first, int last, std::string& text) {
    if (first < 0) first = 0;
    if (bytes.empty()) return true;
    if (last >= static_cast<int>(bytes.size())) last = static_cast<int>(bytes.size()) - 1;
    if (last < first) return true;
    appendHex(text, bytes.data() + first, static_cast<std::size_t>(last - first + 1));
    return true;
}

std::string hexSlice(std::span<const std::uint8_t> bytes, long start, long count) {
    // No clamping: of 4 bytes, start 2 with count 3 gives an empty text and not the last two.
    if (start < 0 || count <= 0 || start + count > static_cast<long>(bytes.size())) return {};
    return toHexText(bytes.data() + start, static_cast<std::size_t>(count));
}

std::string withoutLeadingBlanks(std::string text) {
    const std::size_t n = text.find_first_not_of(' ');
    // A text of blanks only has no other character to stop at and is erased whole.
    text.erase(0, n == std::string::npos ? text.size() : n);
    return text;
}

std::string hexByteText(int value) {
    char buf[16];
    // Two digits are the minimum, not a limit, so a negative value prints in full; the buffer has
    // room for that.
    std::snprintf(buf, sizeof buf, " %02X", static_cast<unsigned>(value));
    return buf;
}

// Returns 1 when a number was read, 0 when the text there is no number and -1 when only blanks or
// nothing is left. `value` is written only with 1.
int scanHexNumber(std::string_view text, std::size_t pos, int width, unsigned& value) {
    std::size_t i = pos;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i >= text.size()) return -1;
    // -1 means no limit: take() counts down only positive values, so it never reaches the 0 that
    // ends the field.
    int left = width > 0 ? width : -1;  // characters the field may still take
    auto take = [&] {
        ++i;
        if (left > 0) --left;
    };
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') {
        negative = text[i] == '-';
        take();
    }
    int digits = 0;
    std::uint64_t v = 0;
    bool overflow = false;
    auto addDigit = [&](int d) {
        // Tested before the shift, which would push the top four bits out.
        if (v > (UINT64_MAX >> 4)) overflow = true;
        v = (v << 4) | static_cast<unsigned>(d);
        ++digits;
    };
    // The zero counts as a digit before an x is looked for, so "0x" alone reads as 0. Sign and
    // prefix use up the width: "0x1F" with width 2 also gives 0.
    if (left != 0 && i < text.size() && text[i] == '0') {
        addDigit(0);
        take();
        if (left != 0 && i < text.size() && (text[i] == 'x' || text[i] == 'X')) take();
    }
    while (left != 0 && i < text.size()) {
        const int d = hexDigitValue(text[i]);
        if (d < 0) break;
        addDigit(d);
        take();
    }
    if (digits == 0) return 0;
    // A minus sign wraps around as for unsigned numbers, so "-1" ends as FF in a byte.
    std::uint64_t r = overflow ? UINT64_MAX : (negative ? (~v + 1) : v);
    value = static_cast<unsigned>(r);
    return 1;
}

void parseHexText(std::string_view text, Array& out) {
    // Kept across groups: one without a number repeats the byte before it, so " 12 zz" gives 12
    // 12. In first place it gives 0.
    unsigned value = 0;
    out.reserve(out.size() + text.size() / 3 + 1);
    const std::size_t n = text.size();
    for (std::size_t offset = 0; offset < n; offset += 3) {
        // The canonical group " HH" followed by a blank or the end.
        if (offset + 2 < n && text[offset] == ' ' && (offset + 3 == n || text[offset + 3] == ' ')) {
            const int hi = hexDigitValue(text[offset + 1]);
            const int lo = hexDigitValue(text[offset + 2]);
            if (hi >= 0 && lo >= 0) {
                value = static_cast<unsigned>(hi << 4 | lo);
                out.add(static_cast<std::uint8_t>(value));
                continue;
            }
        }
        // Slower path for other spellings. The scan is not held to three characters, and only the
        // low eight bits are kept: "1234" gives 34, then 04 from the group at 3.
        scanHexNumber(text, offset, 0, value);
        out.add(static_cast<std::uint8_t>(value));
    }
}

void parseHexTextPrefix(std::string_view text, std::size_t n, Array& out) { parseHexText(text.substr(0, n), out); }

int scanHexPairs(std::string_view text, Array& out) {
    std::size_t p = 0;
    std::size_t i = 0;
    unsigned value = 0;
    while (scanHexNumber(text, p, 2, value) != -1) {
        // Overwrites `out` from index 0 and grows it when needed, but does not shrink it. The
        // returned count tells how many bytes come from this text.
        if (i >= out.size()) out.setSize(i + 1);
        out[i++] = static_cast<std::uint8_t>(value);
        const std::size_t remaining = text.size() - p;
        // With fewer than three characters left the text is done, else two are passed and the next
        // hex digit is looked for: "12 34" goes from 0 to 3, then to the end.
        p += remaining < 3 ? remaining : 2;
        while (p < text.size() && hexDigitValue(text[p]) < 0) ++p;
    }
    return static_cast<int>(i);
}

std::uint8_t parseHexByte(std::string_view text) {
    // Stays 0 for an empty text or one without hex digits.
    unsigned value = 0;
    scanHexNumber(text, 0, 2, value);
    return static_cast<std::uint8_t>(value);
}

bool isZeroUid(std::string_view text) { return text == kNoUidText; }

}  // namespace quelnet
