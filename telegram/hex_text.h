#pragma once
// Telegram bytes as text: each byte one blank and two upper-case hex digits
// (" %02X"), the form of every telegram column, log line and setting.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "telegram/array.h"

namespace quelnet {

// The value of one hex digit (either case); -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline constexpr std::string_view kNoAddressText = " 00 00";
inline constexpr std::string_view kNoUidText = " 00 00 00 00";
inline constexpr std::string_view kNoTelegramText = " 00 00 00 00 00 00 00";

// Appends the hex text of the bytes to `out`.
void appendHex(std::string& out, const std::uint8_t* bytes, std::size_t count);
// Hex text of the bytes, any length.
std::string toHexText(const std::uint8_t* bytes, std::size_t count);
inline std::string toHexText(std::span<const std::uint8_t> bytes) { return toHexText(bytes.data(), bytes.size()); }
// `out` is emptied, then receives the hex text. Always true.
bool appendHexText(const std::uint8_t* bytes, std::size_t count, std::string& out);
// Appends the hex text of the bytes first .. last (inclusive, clipped to the
// buffer) to `text`; nothing when last < first. Always true.
bool hexTextOfRange(const Array& bytes, int first, int last, std::string& text);
// Hex text of `count` bytes from `start`; empty when the range passes the end.
std::string hexSlice(std::span<const std::uint8_t> bytes, long start, long count);
// The text with its leading blanks removed (hex text without its first blank).
std::string withoutLeadingBlanks(std::string text);
// " %02X" of the value.
std::string hexByteText(int value);

// Canonical parse: one byte per 3-character group, each group read like
// scanf "%X" (blanks skipped, as many digits as follow, low 8 bits kept).
// A group without a number repeats the previous value. Appends to `out`.
void parseHexText(std::string_view text, Array& out);
// As parseHexText over the first `n` characters only.
void parseHexTextPrefix(std::string_view text, std::size_t n, Array& out);
inline Array hexTextBytes(std::string_view text) {
    Array a;
    parseHexText(text, a);
    return a;
}
// Tolerant parse of typed hex pairs ("10 02 AB", "10,02,AB", "1002AB"):
// stores from index 0 of `out` (growing it as needed), returns the count.
int scanHexPairs(std::string_view text, Array& out);
// Value of the first two hex digits of the text (0 when there are none).
std::uint8_t parseHexByte(std::string_view text);
bool isZeroUid(std::string_view text);

// scanf "%X" at `pos` with an optional field width (0 = none): -1 when only
// blanks remain, 0 when no number follows (value unchanged), else 1.
int scanHexNumber(std::string_view text, std::size_t pos, int width, unsigned& value);

}  // namespace quelnet
