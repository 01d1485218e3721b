/*
 * Wraps a framed telegram into a datagram made of a random vector, a clear length and a
 * CBC-encrypted body, and unwraps it again. makeLanAesSettings checks the parameters once and
 * keeps a fault as text; encryptDatagram and decryptDatagram both test usable() first and return 0
 * on faulty settings. Both take the body size from paddedLength, so the two directions agree on
 * where the body ends. No state is kept between calls: a new cipher is set up from the key and the
 * datagram's own vector.
 */
#include "transport/lan/aes_datagram.h"

#include <algorithm>
#include <cstring>

#include "telegram/array.h"
#include "transport/hex_pairs.h"
#include "transport/lan/random_bytes.h"
#include "transport/lan/rijndael.h"

namespace quelnet {
namespace {

bool validLength(int n) { return n == 16 || n == 24 || n == 32; }

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Rounds up to whole blocks: with blocks of 16 a length of 20 gives 35 / 16 = 2 blocks, so 32
// bytes, while 16 stays 16 and 0 stays 0.
std::size_t paddedLength(std::size_t blockSize, std::size_t length) {
    return (length + blockSize - 1) / blockSize * blockSize;
}

}  // namespace

LanAesSettings makeLanAesSettings(int aesOn, int keyLength, std::string_view keyHex) {
    LanAesSettings s;
    s.on = aesOn == 1;
    s.keyLength = keyLength;
    if (!s.on) return s;
    if (!validLength(keyLength)) {
        s.error = "LanAesLenght " + std::to_string(keyLength) +
                  " is not a key length of 16, 24 or 32 bytes; AES datagrams are dropped";
        return s;
    }
    Array bytes;
    bytes.reserve(keyHex.size() / 2 + 1);
    if (!parseHexPairs(keyHex, bytes)) {
        s.error = "LanAesKey is not hex text (pairs of hex digits separated by blanks); AES datagrams are dropped";
    } else if (bytes.size() < static_cast<std::size_t>(keyLength)) {
        s.error = "LanAesKey holds " + std::to_string(bytes.size()) + " bytes, LanAesLenght asks for " +
                  std::to_string(keyLength) + "; AES datagrams are dropped";
    } else {
        std::copy_n(bytes.data(), keyLength, s.key.begin());
    }
    std::fill(bytes.data(), bytes.data() + bytes.size(), std::uint8_t{0});
    return s;
}

std::size_t aesDatagramLength(int blockSize, std::size_t length) {
    const auto b = static_cast<std::size_t>(blockSize);
    return b + 2 + paddedLength(b, length);
}

std::size_t encryptDatagram(const LanAesSettings& settings, std::span<const std::uint8_t> telegram,
                            std::span<std::uint8_t> out, std::string* error) {
    if (!settings.usable()) {
        setError(error, settings.on ? settings.error : "AES is off");
        return 0;
    }
    if (telegram.empty() || telegram.size() > 0xFFFF) {
        setError(error, "telegram length " + std::to_string(telegram.size()) + " cannot be wrapped");
        return 0;
    }
    const auto b = static_cast<std::size_t>(settings.blockSize());
    const std::size_t padded = paddedLength(b, telegram.size());
    const std::size_t total = b + 2 + padded;
    if (out.size() < total) {
        setError(error, "datagram buffer too small");
        return 0;
    }
    fillRandom(out.first(b));
    out[b] = static_cast<std::uint8_t>(telegram.size() >> 8);
    out[b + 1] = static_cast<std::uint8_t>(telegram.size() & 0xFF);
    const auto body = out.subspan(b + 2, padded);
    std::copy(telegram.begin(), telegram.end(), body.begin());
    // The padding can be random because the length bytes tell the receiver where the telegram
    // ends. When the telegram fills its last block exactly, this span is empty.
    fillRandom(body.subspan(telegram.size()));
    try {
        CRijndael cipher;
        // The key length is also the block size, so keys of 24 or 32 bytes run with Rijndael
        // blocks of 24 or 32 bytes. Standard AES knows only 16-byte blocks and cannot replace the
        // cipher for those.
        cipher.MakeKey(std::span(settings.key).first(b), out.first(b), settings.keyLength, settings.blockSize());
        cipher.Encrypt(body, body, CRijndael::CBC);
    } catch (const RijndaelError& e) {
        setError(error, e.what());
        return 0;
    }
    return total;
}

std::size_t decryptDatagram(const LanAesSettings& settings, std::span<const std::uint8_t> datagram,
                            std::span<std::uint8_t> out, std::string* error) {
    if (!settings.usable()) {
        setError(error, settings.on ? settings.error : "AES is off");
        return 0;
    }
    const auto b = static_cast<std::size_t>(settings.blockSize());
    // This must come before the length bytes are read, and it keeps the subtraction below from
    // wrapping around. The size checks return 0 without touching `error`.
    if (datagram.size() < b + 2) return 0;
    const std::size_t length = (std::size_t{datagram[b]} << 8) | datagram[b + 1];
    if (length == 0) return 0;
    const std::size_t padded = paddedLength(b, length);
    // With B = 16 and L = 20 the datagram needs at least 16 + 2 + 32 = 50 bytes; bytes beyond that
    // are ignored.
    if (datagram.size() - (b + 2) < padded || out.size() < padded) return 0;
    try {
        CRijndael cipher;
        cipher.MakeKey(std::span(settings.key).first(b), datagram.first(b), settings.keyLength,
                       settings.blockSize());
        cipher.Decrypt(datagram.subspan(b + 2, padded), out.first(padded), CRijndael::CBC);
    } catch (const RijndaelError& e) {
        setError(error, e.what());
        return 0;
    }
    return length;
}

}  // namespace quelnet
