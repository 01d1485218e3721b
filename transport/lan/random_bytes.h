#pragma once
// Unpredictable bytes from the operating system, for the initialisation
// vectors and padding of AES-wrapped datagrams.
#include <cstdint>
#include <span>

namespace quelnet {

// Fills `out` from getrandom(); std::random_device stands in should the
// system call be unavailable.
void fillRandom(std::span<std::uint8_t> out);

}  // namespace quelnet
