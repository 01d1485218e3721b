// OpenSSL as an independent oracle for our own cipher code (tests only).
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace quelnet::test {

// `data` en- or decrypted with `cipher` without padding; `iv` may be null (ECB).
inline std::vector<std::uint8_t> opensslCipher(const EVP_CIPHER* cipher, bool encrypt, const std::vector<std::uint8_t>& key,
                                               const std::uint8_t* iv, const std::vector<std::uint8_t>& data) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<std::uint8_t> out(data.size() + 32);
    int n = 0;
    int tail = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, encrypt ? 1 : 0), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

}  // namespace quelnet::test
