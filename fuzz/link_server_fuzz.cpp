// The link server's messages as they come off the socket: the stream cut
// into messages, each decoded, and every event turned into its lines or, for
// an explicit message, into the telegram handed on.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "transport/link_server/link_server_lines.h"
#include "transport/link_server/vls_protocol.h"

using namespace quelnet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vls::FrameReader reader;
    reader.feed(std::span<const std::uint8_t>(data, size));
    linkserver::EventLines lines;
    std::size_t total = 0;
    while (auto payload = reader.next()) {
        const auto message = vls::decode(*payload);
        if (!message) continue;
        const auto* e = std::get_if<vls::Event>(&*message);
        if (!e) continue;
        switch (e->id) {
            case vls::kEvString: total += lines.string(e->n[0], e->n[1], e->text).size(); break;
            case vls::kEvDouble: total += lines.doubleValue(e->n[0], e->n[1], e->value).has_value(); break;
            case vls::kEvBool: total += lines.boolValue(e->n[0], e->n[1], e->flag).size(); break;
            case vls::kEvRaw: total += lines.raw(e->n[0], e->n[1], e->data).size(); break;
            case vls::kEvStatus: total += lines.status(e->n[0], e->n[1], e->n[2]).size(); break;
            case vls::kEvError: total += lines.error(e->n[0], e->n[1], e->n[2]).size(); break;
            case vls::kEvProperty: total += lines.property(e->n[0], e->data).size(); break;
            case vls::kEvErrorExpMessage:
                total += lines.errorExpMessage(e->v[0], e->v[1], ExpMessage{e->v[2], e->v[3], e->v[4], e->v[5], e->address, e->data})
                             .size();
                break;
            case vls::kEvExpMsg: {
                const auto a = linkserver::decodeExpMsg(e->v[3], e->data);
                total += a.telegram.size() + a.line.size();
                break;
            }
            default: break;
        }
    }
    // The explicit-message decode on its own: code from the first byte, the rest as data.
    if (size > 0) {
        const std::uint16_t code = data[0] == 1 ? 0x7F : data[0];
        const auto a = linkserver::decodeExpMsg(code, OptionalBytes::of({data + 1, data + size}));
        total += a.telegram.size();
    }
    return total == static_cast<std::size_t>(-1) ? 1 : 0;
}
