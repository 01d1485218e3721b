#pragma once
// Shared body of the receive-parser fuzz targets. The input is cut into
// chunks (sizes taken from its first bytes) and fed to one parser; the same
// bytes fed whole to a second parser must give the same events, and every
// delivered telegram must be a sound frame's content.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "telegram/frame.h"
#include "transport/tlg_parser.h"

namespace quelnet::fuzz {

struct Recorded {
    ParsedKind kind;
    FrameCheck check;
    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> telegram;
    bool operator==(const Recorded&) const = default;
};

inline void require(bool ok) {
    if (!ok) __builtin_trap();
}

template <class Parser>
void fuzzParser(const std::uint8_t* data, std::size_t size, FrameCheck (*unframe)(std::span<const std::uint8_t>, Array&)) {
    if (size < 1) return;
    const std::size_t seed = data[0];
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    std::vector<Recorded> whole, pieces;
    auto recorder = [](std::vector<Recorded>& out) {
        return [&out](const ParsedFrame& f) {
            require(f.frame.size() <= kParserBufferSize);
            out.push_back({f.kind, f.check, {f.frame.begin(), f.frame.end()}, {f.telegram.begin(), f.telegram.end()}});
        };
    };
    Parser a(recorder(whole));
    Parser b(recorder(pieces));
    a.telegrammWatch(input, "whole");
    for (std::size_t i = 0, k = 0; i < input.size(); ++k) {
        const std::size_t n = std::min<std::size_t>(1 + ((seed + k * 37) % 17), input.size() - i);
        b.telegrammWatch(input.subspan(i, n), "pieces");
        i += n;
    }
    require(whole == pieces);
    require(a.position() == b.position());

    Array check;
    for (const auto& r : whole) {
        if (r.kind != ParsedKind::Telegram) continue;
        require(unframe(r.frame, check) == FrameCheck::Ok);
    }
}

}  // namespace quelnet::fuzz
