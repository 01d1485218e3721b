#include "telegram/frame.h"

#include <algorithm>

#include "telegram/checksum.h"

namespace quelnet {
namespace {

std::size_t countDle(std::span<const std::uint8_t> bytes) {
    std::size_t n = 0;
    for (const auto b : bytes) n += b == kDle;
    return n;
}

// 10 <start>, stuffed content, 10 <end>; returns the stuffed content length.
std::size_t writeEscaped(std::span<const std::uint8_t> telegram, std::uint8_t start, std::uint8_t end,
                         std::uint8_t* out) {
    out[0] = kDle;
    out[1] = start;
    const std::size_t k = dleStuff(telegram.data(), telegram.size(), out + 2);
    out[2 + k] = kDle;
    out[3 + k] = end;
    return k;
}

// The stuffed content of an escaped frame with `checkBytes` check bytes, or an error.
FrameCheck splitEscaped(std::span<const std::uint8_t> frame, std::uint8_t start, std::uint8_t end,
                        std::size_t checkBytes, std::span<const std::uint8_t>& content) {
    if (frame.size() < 4 + checkBytes) return FrameCheck::TooShort;
    if (frame[0] != kDle || frame[1] != start) return FrameCheck::BadStart;
    const std::size_t endAt = frame.size() - checkBytes - 2;
    if (frame[endAt] != kDle || frame[endAt + 1] != end) return FrameCheck::BadEnd;
    content = frame.subspan(2, endAt - 2);
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] != kDle) continue;
        if (i + 1 >= content.size() || content[i + 1] != kDle) return FrameCheck::BadEscape;
        ++i;
    }
    return FrameCheck::Ok;
}

void unstuffInto(std::span<const std::uint8_t> content, Array& telegram) {
    telegram.setSize(content.size());
    std::copy(content.begin(), content.end(), telegram.data());
    telegram.setSize(dleUnstuff(telegram.data(), telegram.size()));
}

}  // namespace

std::size_t dleUnstuff(std::uint8_t* bytes, std::size_t length) {
    std::size_t out = 0;
    bool afterDle = false;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = bytes[i];
        if (b != kDle) {
            bytes[out++] = b;
            afterDle = false;
        } else if (afterDle) {
            afterDle = false;
        } else {
            bytes[out++] = b;
            afterDle = true;
        }
    }
    return out;
}

std::size_t dleStuff(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < count; ++i) {
        out[k++] = bytes[i];
        if (bytes[i] == kDle) out[k++] = kDle;
    }
    return k;
}

std::size_t buildQorFrame(std::span<const std::uint8_t> telegram, std::span<std::uint8_t> out) {
    const std::size_t need = telegram.size() + countDle(telegram) + 5;
    if (out.size() < need) return 0;
    const std::size_t k = writeEscaped(telegram, kStx, kEtx, out.data());
    out[4 + k] = xorCheck(out.data() + 2, k);
    return need;
}

std::size_t buildEqorFrame(std::span<const std::uint8_t> telegram, std::span<std::uint8_t> out) {
    const std::size_t need = telegram.size() + countDle(telegram) + 6;
    if (out.size() < need) return 0;
    const std::size_t k = writeEscaped(telegram, kSoh, kEot, out.data());
    const std::uint16_t crc = crc15Can(out.data() + 2, k);
    out[4 + k] = static_cast<std::uint8_t>(crc & 0xFF);
    out[5 + k] = static_cast<std::uint8_t>(crc >> 8);
    return need;
}

std::size_t buildWumFrame(std::span<const std::uint8_t> telegram, std::span<std::uint8_t> out) {
    const std::size_t need = telegram.size() + 3;
    if (out.size() < need) return 0;
    out[0] = kStx;
    std::copy(telegram.begin(), telegram.end(), out.begin() + 1);
    const std::uint16_t crc = crc16Arc(out.data(), telegram.size() + 1);
    out[need - 2] = static_cast<std::uint8_t>(crc & 0xFF);
    out[need - 1] = static_cast<std::uint8_t>(crc >> 8);
    return need;
}

std::string_view frameCheckText(FrameCheck c) {
    switch (c) {
        case FrameCheck::Ok: return "ok";
        case FrameCheck::TooShort: return "frame too short";
        case FrameCheck::BadStart: return "no start sequence";
        case FrameCheck::BadEnd: return "no end sequence";
        case FrameCheck::BadEscape: return "single DLE in content";
        case FrameCheck::BadLength: return "length does not match LEN";
        case FrameCheck::NoCheck: return "check field 0000";
        case FrameCheck::BadCheck: return "check does not match";
    }
    return "";
}

FrameCheck unframeQor(std::span<const std::uint8_t> frame, Array& telegram) {
    telegram.clear();
    std::span<const std::uint8_t> content;
    const FrameCheck r = splitEscaped(frame, kStx, kEtx, 1, content);
    if (r != FrameCheck::Ok) return r;
    if (xorCheck(content.data(), content.size()) != frame.back()) return FrameCheck::BadCheck;
    unstuffInto(content, telegram);
    return FrameCheck::Ok;
}

FrameCheck unframeEqor(std::span<const std::uint8_t> frame, Array& telegram) {
    telegram.clear();
    std::span<const std::uint8_t> content;
    const FrameCheck r = splitEscaped(frame, kSoh, kEot, 2, content);
    if (r != FrameCheck::Ok) return r;
    const unsigned received = frame[frame.size() - 2] | (frame[frame.size() - 1] << 8);
    if (crc15Can(content.data(), content.size()) != received) return FrameCheck::BadCheck;
    unstuffInto(content, telegram);
    return FrameCheck::Ok;
}

FrameCheck unframeWum(std::span<const std::uint8_t> frame, Array& telegram) {
    telegram.clear();
    if (frame.size() < 8) return FrameCheck::TooShort;
    if (frame[0] != kStx) return FrameCheck::BadStart;
    const std::size_t len = frame[3];
    if (frame.size() != len + 8) return FrameCheck::BadLength;
    const unsigned received = frame[len + 6] | (frame[len + 7] << 8);
    if (received == 0) return FrameCheck::NoCheck;
    if (crc16Arc(frame.data(), len + 6) != received) return FrameCheck::BadCheck;
    telegram.addBytes(frame.data() + 1, len + 5);
    return FrameCheck::Ok;
}

}  // namespace quelnet
