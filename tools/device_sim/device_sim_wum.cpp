/*
 * Answers a Wum status request with the device's status report; other requests get no answer.
 */
#include "tools/device_sim/device_sim_wum.h"

#include "telegram/wum_telegram.h"

namespace quelnet::sim {

Array wumReport(const SimDevice& device, std::uint8_t to) {
    // LEN counts the status data alone: the default three bytes give 3.
    Array t{to, static_cast<std::uint8_t>(device.address & 0xFF),
            static_cast<std::uint8_t>(device.statusData.size()), kWumGroupQ, kWumStatusReport};
    t.append(device.statusData);
    return t;
}

std::vector<Array> wumAnswers(const SimDevice& device, std::span<const std::uint8_t> request) {
    if (request.size() < WumTelegram::kHeaderSize || request[4] != kWumStatusRequest) return {};
    return {wumReport(device, request[1])};
}

}  // namespace quelnet::sim
