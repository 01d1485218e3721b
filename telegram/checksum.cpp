#include "telegram/checksum.h"

#include <array>

namespace quelnet {
namespace {

// Result of shifting the top byte h (placed at bits 14..7) through eight
// rounds of the CRC-15 register.
constexpr std::array<std::uint16_t, 256> makeCrc15Table() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned h = 0; h < 256; ++h) {
        unsigned crc = h << 7;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x4000) ? ((crc << 1) ^ 0x4599) : (crc << 1);
        t[h] = static_cast<std::uint16_t>(crc & 0x7FFF);
    }
    return t;
}

constexpr std::array<std::uint16_t, 256> makeCrc16ArcTable() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? ((crc >> 1) ^ 0xA001) : (crc >> 1);
        t[i] = static_cast<std::uint16_t>(crc);
    }
    return t;
}

constexpr auto kCrc15 = makeCrc15Table();
constexpr auto kCrc16Arc = makeCrc16ArcTable();

}  // namespace

std::uint8_t xorCheck(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < count; ++i) x ^= bytes[i];
    return x;
}

std::uint16_t crc15Can(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc) {
    unsigned c = crc & 0x7FFF;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned top = ((c >> 7) ^ bytes[i]) & 0xFF;
        c = ((c << 8) ^ kCrc15[top]) & 0x7FFF;
    }
    return static_cast<std::uint16_t>(c);
}

std::uint16_t crc16Arc(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc) {
    unsigned c = crc;
    for (std::size_t i = 0; i < count; ++i) c = (c >> 8) ^ kCrc16Arc[(c ^ bytes[i]) & 0xFF];
    return static_cast<std::uint16_t>(c);
}

}  // namespace quelnet
