#pragma once
// Transmission frames of the three protocols, built into and read from
// caller buffers. Pure byte work: no I/O, no allocation when framing.
//   Qor:  10 02, content with each 10 doubled, 10 03, XOR of the stuffed content
//   EQor: 10 01, content with each 10 doubled, 10 04, CRC-15/CAN of the stuffed content (low byte first)
//   Wum:  02, content unchanged, CRC-16/ARC of 02 + content (low byte first)
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "telegram/array.h"

namespace quelnet {

inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kSoh = 0x01;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kEot = 0x04;

// Removes in place the doubled DLE bytes of a received frame; returns the new length.
std::size_t dleUnstuff(std::uint8_t* bytes, std::size_t length);
// Writes the bytes with every 0x10 doubled; `out` must hold 2 * count bytes. Returns the count written.
std::size_t dleStuff(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out);

// Largest frame a telegram of `size` bytes can give (every byte a DLE).
constexpr std::size_t qorFrameCapacity(std::size_t size) { return 2 * size + 5; }
constexpr std::size_t eqorFrameCapacity(std::size_t size) { return 2 * size + 6; }
constexpr std::size_t wumFrameCapacity(std::size_t size) { return size + 3; }

// Each writes the frame of `telegram` into `out` and returns its length, or
// 0 (nothing written) when `out` is too small for it.
std::size_t buildQorFrame(std::span<const std::uint8_t> telegram, std::span<std::uint8_t> out);
std::size_t buildEqorFrame(std::span<const std::uint8_t> telegram, std::span<std::uint8_t> out);
std::size_t buildWumFrame(std::span<const std::uint8_t> telegram, std::span<std::uint8_t> out);

enum class FrameCheck {
    Ok,
    TooShort,   // fewer bytes than start, end and check need
    BadStart,   // not the protocol's start sequence
    BadEnd,     // no end sequence before the check bytes
    BadEscape,  // a DLE in the content that is not doubled
    BadLength,  // Wum: frame length is not LEN + 8
    NoCheck,    // Wum: check field 0000, which receivers never accept
    BadCheck,   // check bytes do not match
};
std::string_view frameCheckText(FrameCheck c);

// Check a complete frame as the receive parsers do and, when it is sound,
// put the telegram bytes (unframed, un-stuffed) into `telegram` (emptied
// first; its storage is reused).
FrameCheck unframeQor(std::span<const std::uint8_t> frame, Array& telegram);
FrameCheck unframeEqor(std::span<const std::uint8_t> frame, Array& telegram);
FrameCheck unframeWum(std::span<const std::uint8_t> frame, Array& telegram);

}  // namespace quelnet
