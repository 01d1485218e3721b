#pragma once
// AES-wrapped LAN datagrams. With B the block size (equal to the key length)
// and L the length of the framed telegram:
//   bytes 0 .. B-1   initialisation vector, random for every datagram, in clear
//   bytes B, B+1     L, high byte first, in clear
//   bytes B+2 ..     the telegram followed by random padding up to P bytes,
//                    P = L rounded up to a multiple of B, Rijndael-CBC encrypted
//                    with the vector as chain
// The functions are pure apart from the random source; the caller sends,
// receives and logs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quelnet {

// Largest datagram the LAN listeners read or write.
inline constexpr std::size_t kMaxDatagramSize = 2048;

// The AES settings of a LAN listener, from the parameters `LanAesOn`,
// `LanAesLenght` (key length and block size in bytes) and `LanAesKey` (hex text).
struct LanAesSettings {
    bool on = false;  // `LanAesOn` is 1: datagrams are wrapped
    int keyLength = 0;
    std::array<std::uint8_t, 32> key{};
    // Configuration fault (text for the log); empty when the settings are sound.
    // With a fault and `on` set, no datagram can be wrapped or unwrapped.
    std::string error;

    bool usable() const { return on && error.empty(); }
    int blockSize() const { return keyLength; }
};

// Builds the settings from the parameter values. AES is on when `aesOn` is 1;
// then a key length other than 16, 24 or 32, or a key text with fewer bytes
// than the key length, is a configuration fault recorded in `error`. The key
// text is pairs of hex digits, with or without blanks between them; bytes
// beyond the key length are ignored.
LanAesSettings makeLanAesSettings(int aesOn, int keyLength, std::string_view keyHex);

// B + 2 + P for a telegram of `length` bytes and the block size B.
std::size_t aesDatagramLength(int blockSize, std::size_t length);

// Wraps `telegram` into `out`; returns the datagram length, or 0 (nothing
// usable in `out`) when the settings are not usable, the telegram is empty or
// longer than 65535 bytes, or `out` is too small. `error` receives the reason.
std::size_t encryptDatagram(const LanAesSettings& settings, std::span<const std::uint8_t> telegram,
                            std::span<std::uint8_t> out, std::string* error = nullptr);

// Unwraps `datagram`; the telegram bytes go to the front of `out`, which must
// hold the padded length (a buffer as large as the datagram always does) and
// must not overlap `datagram`.
// Returns L, or 0 when the settings are not usable or the datagram is short,
// declares more bytes than it carries, declares no bytes, or `out` is too small.
std::size_t decryptDatagram(const LanAesSettings& settings, std::span<const std::uint8_t> datagram,
                            std::span<std::uint8_t> out, std::string* error = nullptr);

}  // namespace quelnet
