#pragma once
// Rijndael block cipher for the AES-wrapped LAN datagrams.
//
// Block size and key length are each 16, 24 or 32 bytes. With 16-byte blocks
// this is AES-128/192/256; the 24- and 32-byte blocks are the wider Rijndael
// variants. Buffers are processed in ECB, CBC or full-block CFB mode; the chain
// value carries over from one call to the next on the same object.
//
// Every failure raises RijndaelError with a fixed message text; the caller
// catches it and logs the text. A failed call leaves the object as it was.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace quelnet {

class RijndaelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CRijndael {
public:
    enum Mode : int { ECB = 0, CBC = 1, CFB = 2 };

    static constexpr int kMaxBlockSize = 32;
    static constexpr int kMaxRounds = 14;

    CRijndael() = default;
    ~CRijndael();
    CRijndael(const CRijndael&) = delete;
    CRijndael& operator=(const CRijndael&) = delete;

    // Sets key and chain. keyLength and blockSize must each be 16, 24 or 32;
    // key must hold at least keyLength bytes. An empty chain means a chain of
    // zero bytes; otherwise it must hold at least one block.
    // Errors: "Empty key", "Incorrect key length", "Incorrect block length".
    void MakeKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> chain, int keyLength,
                 int blockSize);

    // One block: the first blockSize() bytes of in are transformed into out.
    void EncryptBlock(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const;
    void DecryptBlock(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const;

    // A whole buffer of a multiple of the block size (in.size() bytes) in the
    // given mode. in and out may be the same buffer (but must not otherwise
    // overlap). Errors: "Object not Initialized", "Data not multiple of Block
    // Size", "Buffer too small" (out shorter than in), "Incorrect mode".
    void Encrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int mode);
    void Decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int mode);

    bool initialized() const { return initialized_; }
    int keyLength() const { return keyLength_; }
    int blockSize() const { return blockSize_; }
    int rounds() const { return rounds_; }

private:
    static constexpr int kMaxWords = (kMaxRounds + 1) * (kMaxBlockSize / 4);

    void checkBuffer(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int mode) const;
    void encryptRaw(const std::uint8_t* in, std::uint8_t* out) const;
    void decryptRaw(const std::uint8_t* in, std::uint8_t* out) const;

    bool initialized_ = false;
    int keyLength_ = 16;
    int blockSize_ = 16;
    int rounds_ = 0;
    std::array<std::uint32_t, kMaxWords> encKey_{};  // round r at [r * Nb]
    std::array<std::uint32_t, kMaxWords> decKey_{};  // in the order decryption uses them
    std::array<std::uint8_t, kMaxBlockSize> chain0_{};
    std::array<std::uint8_t, kMaxBlockSize> chain_{};
};

}  // namespace quelnet
