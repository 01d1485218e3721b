// A serial line's byte stream into both parsers, in the pieces a read
// thread takes it in (at most 80 bytes, sizes from the input's first byte):
// the frames found must be those of the whole stream fed at once, each
// protocol's frames those its parser finds alone, and every delivered
// telegram the content of a sound frame of its protocol.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/parser_fuzz.h"
#include "transport/serial/serial_stream.h"

namespace {

using quelnet::fuzz::Recorded;
using quelnet::fuzz::require;

struct Event {
    quelnet::Protocol protocol;
    Recorded frame;
    bool operator==(const Event&) const = default;
};

auto recorder(std::vector<Event>& out) {
    return [&out](quelnet::Protocol p, const quelnet::ParsedFrame& f) {
        require(f.frame.size() <= quelnet::kParserBufferSize);
        require(f.sender.empty());
        out.push_back({p, {f.kind, f.check, {f.frame.begin(), f.frame.end()}, {f.telegram.begin(), f.telegram.end()}}});
    };
}

template <class Parser>
std::vector<Recorded> alone(std::span<const std::uint8_t> input) {
    std::vector<Recorded> out;
    Parser p([&out](const quelnet::ParsedFrame& f) {
        out.push_back({f.kind, f.check, {f.frame.begin(), f.frame.end()}, {f.telegram.begin(), f.telegram.end()}});
    });
    p.telegrammWatch(input);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quelnet;
    if (size < 1) return 0;
    const std::size_t seed = data[0];
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    std::vector<Event> whole, pieces;
    SerialStream a(recorder(whole));
    SerialStream b(recorder(pieces));
    a.feed(input);
    for (std::size_t i = 0, k = 0; i < input.size(); ++k) {
        const std::size_t n = std::min<std::size_t>(1 + ((seed + k * 53) % 80), input.size() - i);
        b.feed(input.subspan(i, n));
        i += n;
    }
    // Split reads change when a frame is reported, not which.
    auto byProtocol = [](const std::vector<Event>& events, Protocol p) {
        std::vector<Recorded> out;
        for (const auto& e : events)
            if (e.protocol == p) out.push_back(e.frame);
        return out;
    };
    for (Protocol p : {Protocol::Qor, Protocol::EQor}) require(byProtocol(whole, p) == byProtocol(pieces, p));
    require(byProtocol(whole, Protocol::Qor) == alone<TlgParser>(input));
    require(byProtocol(whole, Protocol::EQor) == alone<TlgEParser>(input));

    Array check;
    for (const auto& e : whole) {
        if (e.frame.kind != ParsedKind::Telegram) continue;
        const auto unframe = e.protocol == Protocol::Qor ? &unframeQor : &unframeEqor;
        require(unframe(e.frame.frame, check) == FrameCheck::Ok);
        require(check.size() == e.frame.telegram.size());
    }
    return 0;
}
