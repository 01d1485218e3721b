/*
 * Turns telegram bytes into transmission frames and back for the three protocols. Qor and EQor
 * share writeEscaped() and readEscaped(), which feed a check object with the stuffed content; the
 * caller then appends its value or compares it with the one received. Wum has no escaping and
 * finds its end by a length byte. The build functions test the buffer size before the first write,
 * and the unframe functions leave `telegram` empty unless they return Ok.
 */
#include "telegram/frame.h"

#include <algorithm>

#include "telegram/checksum.h"

namespace quelnet {
namespace {

// What the templates need of a check type is add(); the callers read `value` afterwards. A new
// object is needed for each frame, as nothing resets the sum.
struct XorCheck {
    std::uint8_t value = 0;
    void add(std::uint8_t b) { value ^= b; }
};

struct Crc15Check {
    std::uint16_t value = 0;
    void add(std::uint8_t b) { value = crc15CanAdd(value, b); }
};

std::size_t countDle(std::span<const std::uint8_t> bytes) {
    std::size_t n = 0;
    for (const auto b : bytes) n += b == kDle;
    return n;
}

// Writes 10 <start>, the content with each 10 doubled, 10 <end>, and runs
// `check` over the stuffed content. Returns the length written (the check
// bytes are the caller's), or 0 when `out` cannot hold the frame.
template <typename Check>
std::size_t writeEscaped(std::span<const std::uint8_t> telegram, std::span<std::uint8_t> out, std::uint8_t start,
                         std::uint8_t end, std::size_t checkBytes, Check& check) {
    const std::size_t n = telegram.size();
    // The worst-case size is tried first, so DLEs are counted only when the buffer is tight. For
    // 10 05 with one check byte the worst case is 9 and the exact need 8, so a buffer of 8 passes
    // and one of 7 gives 0. This is the only bounds test: the writes below and the caller's check
    // bytes rely on it.
    if (out.size() < 2 * n + 4 + checkBytes && out.size() < n + countDle(telegram) + 4 + checkBytes) return 0;
    std::uint8_t* o = out.data();
    std::size_t k = 0;
    o[k++] = kDle;
    o[k++] = start;
    for (const std::uint8_t b : telegram) {
        o[k++] = b;
        check.add(b);
        if (b == kDle) {
            o[k++] = kDle;
            // The added DLE counts in the check as well, and readEscaped() does the same. Start
            // and end sequences stay out of it.
            check.add(kDle);
        }
    }
    o[k++] = kDle;
    o[k++] = end;
    return k;
}

// Checks start and end sequence and the doubling of every DLE of an escaped
// frame with `checkBytes` check bytes, runs `check` over the stuffed
// content and puts the un-stuffed content into `telegram`.
template <typename Check>
FrameCheck readEscaped(std::span<const std::uint8_t> frame, std::uint8_t start, std::uint8_t end,
                       std::size_t checkBytes, Array& telegram, Check& check) {
    telegram.clear();
    // Must come before the subtraction below, which would wrap around for a shorter frame. The
    // smallest frame accepted has empty content.
    if (frame.size() < 4 + checkBytes) return FrameCheck::TooShort;
    if (frame[0] != kDle || frame[1] != start) return FrameCheck::BadStart;
    // For a 10-byte frame with 2 check bytes this is 6, so the content is bytes 2 to 5.
    const std::size_t endAt = frame.size() - checkBytes - 2;
    if (frame[endAt] != kDle || frame[endAt + 1] != end) return FrameCheck::BadEnd;
    // Upper limit only, since removing doubled bytes can only shorten the content; the size is cut
    // to k at the end.
    telegram.setSize(endAt - 2);
    std::uint8_t* out = telegram.data();
    std::size_t k = 0;
    for (std::size_t i = 2; i < endAt; ++i) {
        const std::uint8_t b = frame[i];
        check.add(b);
        out[k++] = b;
        if (b != kDle) continue;
        // The limit endAt keeps the DLE of the end sequence from passing as the second half of a
        // pair when the content ends in a single one.
        if (i + 1 >= endAt || frame[i + 1] != kDle) {
            telegram.clear();
            return FrameCheck::BadEscape;
        }
        check.add(kDle);
        // Steps over the second DLE of the pair, which was added to the check but is not stored.
        ++i;
    }
    telegram.setSize(k);
    return FrameCheck::Ok;
}

}  // namespace

// Works in place because the write position never passes the read position. Nothing is validated:
// a single DLE is kept, and 10 10 10 becomes 10 10.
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

// Output runs ahead of input, so `out` must not overlap `bytes`.
std::size_t dleStuff(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < count; ++i) {
        out[k++] = bytes[i];
        if (bytes[i] == kDle) out[k++] = kDle;
    }
    return k;
}

std::size_t buildQorFrame(std::span<const std::uint8_t> telegram, std::span<std::uint8_t> out) {
    XorCheck check;
    const std::size_t k = writeEscaped(telegram, out, kStx, kEtx, 1, check);
    // A written frame has at least four bytes here, so 0 can only mean that the buffer was too
    // small.
    if (k == 0) return 0;
    out[k] = check.value;
    return k + 1;
}

std::size_t buildEqorFrame(std::span<const std::uint8_t> telegram, std::span<std::uint8_t> out) {
    Crc15Check check;
    const std::size_t k = writeEscaped(telegram, out, kSoh, kEot, 2, check);
    if (k == 0) return 0;
    out[k] = static_cast<std::uint8_t>(check.value & 0xFF);
    out[k + 1] = static_cast<std::uint8_t>(check.value >> 8);
    return k + 2;
}

std::size_t buildWumFrame(std::span<const std::uint8_t> telegram, std::span<std::uint8_t> out) {
    const std::size_t need = telegram.size() + 3;
    if (out.size() < need) return 0;
    out[0] = kStx;
    std::copy(telegram.begin(), telegram.end(), out.begin() + 1);
    // Computed from `out`, since the sum includes the start byte; both must be in place before
    // this call.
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
    XorCheck check;
    const FrameCheck r = readEscaped(frame, kStx, kEtx, 1, telegram, check);
    if (r != FrameCheck::Ok) return r;
    if (check.value != frame.back()) {
        // readEscaped() has already filled the telegram by the time the check can be compared, so
        // a mismatch has to empty it again.
        telegram.clear();
        return FrameCheck::BadCheck;
    }
    return FrameCheck::Ok;
}

FrameCheck unframeEqor(std::span<const std::uint8_t> frame, Array& telegram) {
    Crc15Check check;
    const FrameCheck r = readEscaped(frame, kSoh, kEot, 2, telegram, check);
    if (r != FrameCheck::Ok) return r;
    // The low byte comes first, as buildEqorFrame() writes it. Ok from readEscaped() guarantees
    // that both bytes exist.
    const unsigned received = frame[frame.size() - 2] | (frame[frame.size() - 1] << 8);
    if (check.value != received) {
        telegram.clear();
        return FrameCheck::BadCheck;
    }
    return FrameCheck::Ok;
}

FrameCheck unframeWum(std::span<const std::uint8_t> frame, Array& telegram) {
    telegram.clear();
    if (frame.size() < 8) return FrameCheck::TooShort;
    if (frame[0] != kStx) return FrameCheck::BadStart;
    const std::size_t len = frame[3];
    // The 8 bytes beside LEN are the start byte, 5 more telegram bytes and 2 check bytes. With LEN
    // 4 the frame has 12 bytes: telegram at 1 to 9, check at 10 and 11.
    if (frame.size() != len + 8) return FrameCheck::BadLength;
    const unsigned received = frame[len + 6] | (frame[len + 7] << 8);
    // Refused before the sum is compared, so a zero field fails even if the computed CRC were 0
    // too.
    if (received == 0) return FrameCheck::NoCheck;
    if (crc16Arc(frame.data(), len + 6) != received) return FrameCheck::BadCheck;
    telegram.addBytes(frame.data() + 1, len + 5);
    return FrameCheck::Ok;
}

}  // namespace quelnet
