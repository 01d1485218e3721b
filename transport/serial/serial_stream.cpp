#include "transport/serial/serial_stream.h"

namespace quelnet {

SerialStream::SerialStream(Handler handler)
    : handler_(std::move(handler)),
      qor_([this](const ParsedFrame& f) { handler_(Protocol::Qor, f); }),
      eqor_([this](const ParsedFrame& f) { handler_(Protocol::EQor, f); }) {}

void SerialStream::feed(std::span<const std::uint8_t> bytes) {
    // Both with an empty sender: a serial line has no addresses.
    qor_.telegrammWatch(bytes);
    eqor_.telegrammWatch(bytes);
}

void SerialStream::reset() {
    qor_.reset();
    eqor_.reset();
}

}  // namespace quelnet
