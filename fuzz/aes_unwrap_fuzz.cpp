// The AES datagram unwrap on arbitrary datagrams. The first input byte picks
// the key length (16, 24 or 32); the rest is the datagram, copied to a buffer
// of exactly its size so that any read past its end is caught. A datagram
// that unwraps must wrap again to one that unwraps to the same bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "transport/lan/aes_datagram.h"

namespace {

const char* const kKey =
    "5C 0E 21 9A 77 03 B4 E8 10 02 CD 4F 66 91 3A F0 08 7D 29 C3 5E A1 44 B7 0C 93 E6 1F 58 2A D0 7B";

void require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quelnet;
    if (size < 1) return 0;
    static const LanAesSettings settings[3] = {makeLanAesSettings(1, 16, kKey), makeLanAesSettings(1, 24, kKey),
                                               makeLanAesSettings(1, 32, kKey)};
    const LanAesSettings& s = settings[data[0] % 3];
    const std::size_t n = size - 1;
    auto datagram = std::make_unique<std::uint8_t[]>(n == 0 ? 1 : n);
    std::copy(data + 1, data + size, datagram.get());
    const std::span<const std::uint8_t> in(datagram.get(), n);

    std::vector<std::uint8_t> out(n);
    const std::size_t length = decryptDatagram(s, in, out);
    if (length == 0) return 0;
    const auto b = static_cast<std::size_t>(s.blockSize());
    require(n >= aesDatagramLength(s.blockSize(), length));
    require(length <= n - b - 2);

    std::vector<std::uint8_t> again(aesDatagramLength(s.blockSize(), length));
    require(encryptDatagram(s, std::span(out).first(length), again) == again.size());
    std::vector<std::uint8_t> back(again.size());
    require(decryptDatagram(s, again, back) == length);
    require(std::equal(back.begin(), back.begin() + static_cast<long>(length), out.begin()));
    return 0;
}
