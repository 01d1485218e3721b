#pragma once
// EQor devices of the simulator: which device a request is for and the
// answers it gives. Pure: no sockets.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tools/device_sim/device_sim_config.h"

namespace quelnet::sim {

// The key (as `deviceKey`) of the device a request is for: its CPU id from
// AN (sent last byte first) and its DN (0 reads as 1). Nothing for telegrams
// shorter than the header.
std::optional<std::uint64_t> eqorRequestKey(std::span<const std::uint8_t> request);

// A telegram of the device to `to` (the gateway's four sender bytes as they
// travel): VON = its CPU id, the FC, type and data given, GK its type code.
Array eqorDeviceTelegram(const SimDevice& device, std::span<const std::uint8_t> to, std::uint8_t fc,
                         std::uint8_t type, const Array& data);

// The answers of `device` to the EQor request `request` (AN VON FC FT GK DN
// data), in the order they are sent; none for the gateway's 'Q' and 'N' and
// for telegrams shorter than the header. Each goes back to the request's
// VON from the device's CPU id, with the request's FC and DN and the
// device's type code as GK; by the request's type:
//   'D' -> 'X' status data    'E' 02 .. -> 'B' module data    'E' -> 'Y' HBQ data
//   'v' -> 'x' 00             'P' -> 'H'
//   'G' -> gParts - 1 parts 'A' (data: the part number) and a last part 'M'
//          whose data end FF FF 00 00 (its tail word FFFF); gParts 0: 'K'
//   anything else -> 'Q' (acknowledgement), no data
std::vector<Array> eqorAnswers(const SimDevice& device, std::span<const std::uint8_t> request);

}  // namespace quelnet::sim
