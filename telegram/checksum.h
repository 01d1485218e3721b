#pragma once
// Frame checks of the three telegram protocols.
#include <cstddef>
#include <cstdint>
#include <span>

#include "telegram/array.h"

namespace quelnet {

// XOR of all bytes, starting from 0 (Qor block check).
std::uint8_t xorCheck(const std::uint8_t* bytes, std::size_t count);
inline std::uint8_t xorCheck(const Array& bytes) { return xorCheck(bytes.data(), bytes.size()); }

// CRC-15/CAN: polynomial 0x4599, initial 0, MSB first, 15-bit result (EQor).
std::uint16_t crc15Can(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc = 0);
// CRC-16/ARC: reflected polynomial 0xA001, initial 0, no final XOR (Wum).
std::uint16_t crc16Arc(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc = 0);

}  // namespace quelnet
