#pragma once
// Wum devices of the simulator: the reports they send. Pure: no sockets.
#include <cstdint>
#include <span>
#include <vector>

#include "tools/device_sim/device_sim_config.h"

namespace quelnet::sim {

inline constexpr std::uint8_t kWumStatusRequest = 0x12;
inline constexpr std::uint8_t kWumStatusReport = 0x13;

// A report of the device to `to`: AN `to`, VON its address byte, LEN, GROUP
// 'Q', KEY 0x13 and its status data.
Array wumReport(const SimDevice& device, std::uint8_t to);

// The answers of `device` to the Wum request `request` (AN VON LEN GROUP KEY
// data, as the receive parser hands it over: followed by its two check
// bytes): KEY 0x12 gets a report to the request's VON; every other request
// none.
std::vector<Array> wumAnswers(const SimDevice& device, std::span<const std::uint8_t> request);

}  // namespace quelnet::sim
