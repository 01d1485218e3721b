/*
 * Finds which device an EQor request is meant for and builds its answers. The request's first four
 * bytes and its DN give the device key; eqorAnswers then chooses the answers by the type byte and
 * has eqorDeviceTelegram build each one, with the request's sender bytes as destination. No state
 * is kept between requests.
 */
#include "tools/device_sim/device_sim_eqor.h"

#include "telegram/eqor_telegram.h"

namespace quelnet::sim {
namespace {

constexpr std::size_t kHeader = EQorTelegram::kHeaderSize;

}  // namespace

std::optional<std::uint64_t> eqorRequestKey(std::span<const std::uint8_t> request) {
    if (request.size() < kHeader) return std::nullopt;
    SimDevice d;
    // The CPU id travels last byte first: 44 33 22 11 on the line gives uid 11 22 33 44.
    d.uid = {request[3], request[2], request[1], request[0]};
    d.dn = request[11] == 0 ? 1 : request[11];
    return deviceKey(SimProtocol::EQor, d);
}

Array eqorDeviceTelegram(const SimDevice& device, std::span<const std::uint8_t> to, std::uint8_t fc,
                         std::uint8_t type, const Array& data) {
    Array t;
    for (std::size_t i = 0; i < 4; ++i) t.add(i < to.size() ? to[i] : 0);
    for (int i = 3; i >= 0; --i) t.add(device.uid[static_cast<std::size_t>(i)]);
    t.append(Array{fc, type, device.gk, device.dn});
    t.append(data);
    return t;
}

std::vector<Array> eqorAnswers(const SimDevice& device, std::span<const std::uint8_t> request) {
    if (request.size() < kHeader) return {};
    const std::span<const std::uint8_t> gateway = request.subspan(4, 4);
    // The cast wraps, so with wrongFc a request's FF is answered with 00.
    const auto fc = static_cast<std::uint8_t>(request[8] + (device.wrongFc ? 1 : 0));
    const std::uint8_t type = request[9];
    const std::span<const std::uint8_t> data = request.subspan(kHeader);
    SimDevice answering = device;
    // The answer repeats the DN as sent: 0 stays 0, although eqorRequestKey reads it as 1.
    answering.dn = request[11];
    auto answer = [&](std::uint8_t t, const Array& d) { return eqorDeviceTelegram(answering, gateway, fc, t, d); };
    switch (type) {
        case 'Q':
        case 'N': return {};
        case 'D': return {answer('X', device.statusData)};
        case 'E':
            if (!data.empty() && data[0] == 0x02) return {answer('B', device.moduleData)};
            return {answer('Y', device.hbqData)};
        case 'v': return {answer('x', Array{0x00})};
        case 'P': return {answer('H', {})};
        case 'G': {
            if (device.gParts <= 0) return {answer('K', {})};
            std::vector<Array> parts;
            // With gParts 3 the answers are 'A' 01, 'A' 02 and 'M' 03 FF FF 00 00; with 1 only the
            // 'M' is sent.
            for (int i = 1; i < device.gParts; ++i) parts.push_back(answer('A', Array{static_cast<std::uint8_t>(i)}));
            parts.push_back(answer('M', Array{static_cast<std::uint8_t>(device.gParts), 0xFF, 0xFF, 0x00, 0x00}));
            return parts;
        }
        default: return {answer('Q', {})};
    }
}

}  // namespace quelnet::sim
