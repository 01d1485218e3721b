/*
 * Runs the frame checks byte by byte; a CRC result can be passed back in as `crc` to continue over
 * a further block.
 */
#include "telegram/checksum.h"

namespace quelnet {

std::uint8_t xorCheck(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < count; ++i) x ^= bytes[i];
    return x;
}

std::uint16_t crc15Can(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc) {
    // The register has 15 bits, so a set bit 15 is dropped.
    crc &= 0x7FFF;
    for (std::size_t i = 0; i < count; ++i) crc = crc15CanAdd(crc, bytes[i]);
    return crc;
}

std::uint16_t crc16Arc(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc) {
    for (std::size_t i = 0; i < count; ++i) crc = crc16ArcAdd(crc, bytes[i]);
    return crc;
}

}  // namespace quelnet
