#pragma once
// Frame checks of the three telegram protocols.
#include <array>
#include <cstddef>
#include <cstdint>

#include "telegram/array.h"

namespace quelnet {

// XOR of all bytes, starting from 0 (Qor block check).
std::uint8_t xorCheck(const std::uint8_t* bytes, std::size_t count);
inline std::uint8_t xorCheck(const Array& bytes) { return xorCheck(bytes.data(), bytes.size()); }

namespace crc_tables {
// CRC-15 register after shifting the byte h (placed at bits 14..7) through eight rounds.
constexpr std::array<std::uint16_t, 256> makeCrc15() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned h = 0; h < 256; ++h) {
        unsigned crc = h << 7;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x4000) ? ((crc << 1) ^ 0x4599) : (crc << 1);
        t[h] = static_cast<std::uint16_t>(crc & 0x7FFF);
    }
    return t;
}
constexpr std::array<std::uint16_t, 256> makeCrc16Arc() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? ((crc >> 1) ^ 0xA001) : (crc >> 1);
        t[i] = static_cast<std::uint16_t>(crc);
    }
    return t;
}
inline constexpr auto kCrc15 = makeCrc15();
inline constexpr auto kCrc16Arc = makeCrc16Arc();
}  // namespace crc_tables

// One byte into a CRC-15/CAN register (polynomial 0x4599, MSB first, 15 bits).
inline std::uint16_t crc15CanAdd(std::uint16_t crc, std::uint8_t b) {
    const unsigned top = ((crc >> 7) ^ b) & 0xFF;
    return static_cast<std::uint16_t>(((static_cast<unsigned>(crc) << 8) ^ crc_tables::kCrc15[top]) & 0x7FFF);
}
// One byte into a CRC-16/ARC register (reflected polynomial 0xA001).
inline std::uint16_t crc16ArcAdd(std::uint16_t crc, std::uint8_t b) {
    return static_cast<std::uint16_t>((crc >> 8) ^ crc_tables::kCrc16Arc[(crc ^ b) & 0xFF]);
}

// CRC-15/CAN: initial 0, no final XOR (EQor).
std::uint16_t crc15Can(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc = 0);
// CRC-16/ARC: initial 0, no final XOR (Wum).
std::uint16_t crc16Arc(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc = 0);

}  // namespace quelnet
