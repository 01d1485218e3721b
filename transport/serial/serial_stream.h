#pragma once
// What a serial line's read thread does with the bytes it reads: a line
// carries Qor and EQor devices at once, so every byte goes to the Qor parser
// and then to the EQor parser, each of which picks the frames of its
// protocol. Pure: no port, no thread, no lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "telegram/device_address.h"
#include "transport/tlg_parser.h"

namespace quelnet {

class SerialStream {
public:
    // Called for every complete or dropped frame, with the protocol of the parser that found it.
    using Handler = std::function<void(Protocol, const ParsedFrame&)>;
    explicit SerialStream(Handler handler);

    // Bytes as read from the line (a frame may be split over any number of calls).
    void feed(std::span<const std::uint8_t> bytes);
    // Forgets a frame in progress (the line was reopened).
    void reset();

private:
    Handler handler_;
    TlgParser qor_;
    TlgEParser eqor_;
};

}  // namespace quelnet
