/*
 * Checks CRijndael against fixed known answers, against OpenSSL's AES where the block is 16 bytes,
 * and by round trips for the 24- and 32-byte blocks that AES does not have. An object must get its
 * key through MakeKey before it can work. That call also sets the chain, which moves on with CBC
 * and CFB data, so the tests take a new object or call MakeKey again whenever a run has to start
 * from the beginning. The failure tests pin the error texts and show that a rejected call changes
 * neither key nor chain. Random inputs come from fixed seeds, so a failing combination comes back
 * on the next run.
 */
#include "transport/lan/rijndael.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/transport/lan/openssl_oracle.h"

namespace quelnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two digits per byte with no separators, so "2b7e" gives 2B 7E. The bound is written as i +
// 1 < size so that an empty text does not wrap around and a single digit left at the end is
// dropped.
Bytes hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Keeps the low 8 bits of one generator draw per byte. The generator is passed by reference so
// that key, iv and plain text drawn one after the other differ; changing the order of the draws
// changes all later test data.
Bytes randomBytes(std::size_t n, std::mt19937& rng) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Turns a throw into a comparable text. Only RijndaelError is caught, so another exception type
// escapes and fails the test; a call that does not throw yields "no error", which matches none of
// the expected messages.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const RijndaelError& e) {
        return e.what();
    }
    return "no error";
}

// Known answers: FIPS-197 appendices B and C, and for every block size the
// published Rijndael set (plain text and key prefixes of one fixed sequence).
struct KnownAnswer {
    // The string lengths choose the sizes: 32, 48 or 64 hex digits mean 16, 24 or 32 bytes. A new
    // row therefore needs no size fields, but its cipher text must be as long as its plain text.
    const char* key;
    const char* plain;
    const char* cipher;
};

const KnownAnswer kKnownAnswers[] = {
    // FIPS-197 C.1, C.2, C.3 (AES-128/192/256) and B.
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    // 24-byte blocks.
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e03707344a4093822299f31d",
     "b24d275489e82bb8f7375e0d5fcdb1f481757c538b65148a"},
    {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da5", "3243f6a8885a308d313198a2e03707344a4093822299f31d",
     "725ae43b5f3161de806a7c93e0bca93c967ec1ae1b71e1cf"},
    {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe",
     "3243f6a8885a308d313198a2e03707344a4093822299f31d", "0ebacf199e3315c2e34b24fcc7c46ef4388aa475d66c194c"},
    // 32-byte blocks.
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
     "7d15479076b69a46ffb3b3beae97ad8313f622f67fedb487de9f06b9ed9c8f19"},
    {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da5",
     "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
     "5d7101727bb25781bf6715b0e6955282b9610e23a43c2eb062699f0ebf5887b2"},
    {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe",
     "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
     "a49406115dfb30a40418aafa4869b7c6a886ff31602a7dd19c889dc64f7e4e7a"},
};

TEST(Rijndael, KnownAnswersInBothDirections) {
    for (const auto& ka : kKnownAnswers) {
        SCOPED_TRACE(std::string(ka.key) + " / " + ka.plain);
        const Bytes key = hex(ka.key);
        const Bytes plain = hex(ka.plain);
        const Bytes expected = hex(ka.cipher);
        CRijndael c;
        // ECB and the single-block calls use no chain, hence the empty one. The lengths come from
        // the decoded row: a key of 48 digits and a plain text of 64 digits ask for a 24-byte key
        // and a 32-byte block.
        c.MakeKey(key, {}, static_cast<int>(key.size()), static_cast<int>(plain.size()));
        Bytes out(plain.size());
        c.EncryptBlock(plain, out);
        EXPECT_EQ(out, expected);
        // For exactly one block, ECB must give the same result as the bare block call, so both are
        // held against the same known answer.
        c.Encrypt(plain, out, CRijndael::ECB);
        EXPECT_EQ(out, expected);
        Bytes back(plain.size());
        c.DecryptBlock(expected, back);
        EXPECT_EQ(back, plain);
        c.Decrypt(expected, back, CRijndael::ECB);
        EXPECT_EQ(back, plain);
    }
}

// The round count is the larger size in 4-byte words plus 6: 16/16 gives 10, 16/24 gives 12, and a
// 16-byte key with a 32-byte block gives 14.
TEST(Rijndael, RoundsFollowTheLargerOfKeyAndBlock) {
    for (int key : {16, 24, 32}) {
        for (int block : {16, 24, 32}) {
            CRijndael c;
            // All 32 key bytes are passed for the shorter key lengths too. MakeKey accepts more
            // bytes than the length asks for; fewer are an error, as the failure cases below show.
            c.MakeKey(Bytes(32, 1), {}, key, block);
            EXPECT_EQ(c.rounds(), std::max(key, block) / 4 + 6) << key << "/" << block;
            EXPECT_EQ(c.keyLength(), key);
            EXPECT_EQ(c.blockSize(), block);
        }
    }
}

// OpenSSL's AES as an independent oracle for the three modes with 16-byte blocks.
Bytes opensslAes(const Bytes& key, const Bytes& iv, const Bytes& data, int mode, bool encrypt) {
    using Factory = const EVP_CIPHER* (*)();
    // [key 16/24/32][mode ECB/CBC/CFB]
    const Factory factories[3][3] = {
        {EVP_aes_128_ecb, EVP_aes_128_cbc, EVP_aes_128_cfb128},
        {EVP_aes_192_ecb, EVP_aes_192_cbc, EVP_aes_192_cfb128},
        {EVP_aes_256_ecb, EVP_aes_256_cbc, EVP_aes_256_cfb128},
    };
    // Key lengths 16, 24 and 32 become rows 0, 1 and 2 (24 / 8 - 2 = 1). The mode is the column as
    // it stands, so ECB, CBC and CFB must keep the values 0, 1 and 2, and another key length would
    // index outside the table.
    const EVP_CIPHER* cipher = factories[key.size() / 8 - 2][mode]();
    return test::opensslCipher(cipher, encrypt, key, mode == CRijndael::ECB ? nullptr : iv.data(), data);
}

// Compares both directions with OpenSSL for one block, where only the iv matters, and for longer
// runs, where each CBC or CFB block depends on the one before it.
TEST(Rijndael, MatchesOpenSslAesInEveryMode) {
    std::mt19937 rng(4711);
    for (int keyLength : {16, 24, 32}) {
        for (int mode : {CRijndael::ECB, CRijndael::CBC, CRijndael::CFB}) {
            for (std::size_t blocks : {1u, 2u, 7u, 64u}) {
                SCOPED_TRACE(testing::Message() << "key " << keyLength << " mode " << mode << " blocks " << blocks);
                const Bytes key = randomBytes(static_cast<std::size_t>(keyLength), rng);
                const Bytes iv = randomBytes(16, rng);
                const Bytes plain = randomBytes(16 * blocks, rng);
                const Bytes expected = opensslAes(key, iv, plain, mode, true);

                CRijndael enc;
                enc.MakeKey(key, iv, keyLength, 16);
                Bytes out(plain.size());
                enc.Encrypt(plain, out, mode);
                EXPECT_EQ(out, expected);
                // OpenSSL must also be able to read our output back, which checks the oracle's
                // decrypting path along with the cipher text.
                EXPECT_EQ(opensslAes(key, iv, out, mode, false), plain);

                // A second object is needed because encrypting has moved the chain of the first
                // one away from the iv. It decrypts OpenSSL's cipher text rather than our own, so
                // that matching mistakes in Encrypt and Decrypt cannot cancel out.
                CRijndael dec;
                dec.MakeKey(key, iv, keyLength, 16);
                Bytes back(plain.size());
                dec.Decrypt(expected, back, mode);
                EXPECT_EQ(back, plain);
            }
        }
    }
}

// The larger blocks have no OpenSSL counterpart here, so this test relies on round trips. Five
// blocks make the chain pass through several steps in CBC and CFB.
TEST(Rijndael, EveryKeyAndBlockSizeRoundTripsInEveryModeAndInPlace) {
    std::mt19937 rng(42);
    for (int keyLength : {16, 24, 32}) {
        for (int block : {16, 24, 32}) {
            for (int mode : {CRijndael::ECB, CRijndael::CBC, CRijndael::CFB}) {
                SCOPED_TRACE(testing::Message() << keyLength << "/" << block << " mode " << mode);
                const Bytes key = randomBytes(static_cast<std::size_t>(keyLength), rng);
                // The iv has to follow the block size, since MakeKey rejects a non-empty chain
                // that is shorter than a block.
                const Bytes iv = randomBytes(static_cast<std::size_t>(block), rng);
                const Bytes plain = randomBytes(static_cast<std::size_t>(block) * 5, rng);
                CRijndael c;
                c.MakeKey(key, iv, keyLength, block);
                Bytes sealed(plain.size());
                c.Encrypt(plain, sealed, mode);
                // Without this check a cipher that merely copied its input would pass the whole
                // round trip.
                EXPECT_NE(sealed, plain);

                Bytes inPlace = plain;
                c.MakeKey(key, iv, keyLength, block);  // chain back to the start
                c.Encrypt(inPlace, inPlace, mode);
                EXPECT_EQ(inPlace, sealed);

                c.MakeKey(key, iv, keyLength, block);
                // Working in place is the hard case for decryption: in CBC and CFB the next block
                // needs the cipher text of this one, which the output has just overwritten, so it
                // must have been saved first.
                c.Decrypt(inPlace, inPlace, mode);
                EXPECT_EQ(inPlace, plain);
            }
        }
    }
}

// Data may be handed over in pieces: two calls of one block each must equal one call of two
// blocks. ECB is left out because its blocks do not depend on each other.
TEST(Rijndael, ChainCarriesOverBetweenCalls) {
    std::mt19937 rng(7);
    for (int mode : {CRijndael::CBC, CRijndael::CFB}) {
        for (int block : {16, 24, 32}) {
            const auto b = static_cast<std::size_t>(block);
            const Bytes key = randomBytes(32, rng);
            const Bytes iv = randomBytes(b, rng);
            const Bytes plain = randomBytes(2 * b, rng);
            CRijndael whole;
            whole.MakeKey(key, iv, 32, block);
            Bytes once(plain.size());
            whole.Encrypt(plain, once, mode);

            CRijndael split;
            split.MakeKey(key, iv, 32, block);
            Bytes twice(plain.size());
            split.Encrypt(std::span(plain).first(b), std::span(twice).first(b), mode);
            // Matches the second half of `once` only if the first call left its last cipher block
            // as the chain. Calling MakeKey in between would start again from the iv.
            split.Encrypt(std::span(plain).subspan(b), std::span(twice).subspan(b), mode);
            EXPECT_EQ(twice, once) << "mode " << mode << " block " << block;

            CRijndael back;
            back.MakeKey(key, iv, 32, block);
            Bytes plainAgain(plain.size());
            // The same holds for decryption, where the chain to be kept is the cipher text block
            // just read, not the plain text produced from it.
            back.Decrypt(std::span(once).first(b), std::span(plainAgain).first(b), mode);
            back.Decrypt(std::span(once).subspan(b), std::span(plainAgain).subspan(b), mode);
            EXPECT_EQ(plainAgain, plain);
        }
    }
}

// CBC is used because the chain enters its first block; in ECB the two results would agree
// whatever chain was set.
TEST(Rijndael, EmptyChainIsZeroChain) {
    const Bytes key(16, 9);
    const Bytes plain(32, 5);
    CRijndael a;
    a.MakeKey(key, {}, 16, 16);
    CRijndael b;
    b.MakeKey(key, Bytes(16, 0), 16, 16);
    Bytes outA(32);
    Bytes outB(32);
    a.Encrypt(plain, outA, CRijndael::CBC);
    b.Encrypt(plain, outB, CRijndael::CBC);
    EXPECT_EQ(outA, outB);
}

TEST(Rijndael, FailuresAreReportedWithTheirTexts) {
    const Bytes key(32, 1);
    const Bytes block(16, 2);
    Bytes out(64);
    struct Case {
        const char* what;
        std::function<void(CRijndael&)> call;
        const char* message;
    };
    // Some rows fix the order of the checks by breaking two rules at once: an empty key is
    // reported before bad lengths, and key length 17 before block size 17. The lambdas hold key,
    // block and out by reference, so these must outlive the table.
    const std::vector<Case> cases = {
        {"no key bytes", [&](CRijndael& c) { c.MakeKey({}, {}, 16, 16); }, "Empty key"},
        {"empty key checked before lengths", [&](CRijndael& c) { c.MakeKey({}, {}, 0, 0); }, "Empty key"},
        {"key length 0", [&](CRijndael& c) { c.MakeKey(key, {}, 0, 16); }, "Incorrect key length"},
        {"key length 20", [&](CRijndael& c) { c.MakeKey(key, {}, 20, 16); }, "Incorrect key length"},
        {"key length 64", [&](CRijndael& c) { c.MakeKey(key, {}, 64, 16); }, "Incorrect key length"},
        {"key length before block", [&](CRijndael& c) { c.MakeKey(key, {}, 17, 17); }, "Incorrect key length"},
        {"fewer key bytes than length", [&](CRijndael& c) { c.MakeKey(std::span(key).first(16), {}, 24, 16); },
         "Incorrect key length"},
        {"block size 0", [&](CRijndael& c) { c.MakeKey(key, {}, 16, 0); }, "Incorrect block length"},
        {"block size 8", [&](CRijndael& c) { c.MakeKey(key, {}, 16, 8); }, "Incorrect block length"},
        {"chain shorter than a block", [&](CRijndael& c) { c.MakeKey(key, block, 16, 32); },
         "Incorrect block length"},
        {"encrypt before key", [&](CRijndael& c) { c.Encrypt(block, out, CRijndael::CBC); }, "Object not Initialized"},
        {"decrypt before key", [&](CRijndael& c) { c.Decrypt(block, out, CRijndael::CBC); }, "Object not Initialized"},
        {"block before key", [&](CRijndael& c) { c.EncryptBlock(block, out); }, "Object not Initialized"},
        {"block decrypt before key", [&](CRijndael& c) { c.DecryptBlock(block, out); }, "Object not Initialized"},
    };
    for (const auto& tc : cases) {
        // A new object per case keeps them independent and shows that a MakeKey that throws does
        // not leave the object marked as initialized.
        CRijndael c;
        EXPECT_EQ(errorOf([&] { tc.call(c); }), tc.message) << tc.what;
        EXPECT_FALSE(c.initialized()) << tc.what;
    }

    CRijndael c;
    c.MakeKey(key, {}, 16, 16);
    const Bytes seventeen(17, 0);
    // No data at all is refused with the same text as a partial block, although zero is
    // arithmetically a multiple of 16.
    EXPECT_EQ(errorOf([&] { c.Encrypt(std::span(block).first(0), out, CRijndael::CBC); }),
              "Data not multiple of Block Size");
    EXPECT_EQ(errorOf([&] { c.Decrypt(std::span(block).first(0), out, CRijndael::CBC); }),
              "Data not multiple of Block Size");
    EXPECT_EQ(errorOf([&] { c.Encrypt(seventeen, out, CRijndael::ECB); }), "Data not multiple of Block Size");
    EXPECT_EQ(errorOf([&] { c.Encrypt(block, std::span(out).first(15), CRijndael::ECB); }), "Buffer too small");
    EXPECT_EQ(errorOf([&] { c.EncryptBlock(std::span(block).first(8), out); }), "Buffer too small");
    EXPECT_EQ(errorOf([&] { c.DecryptBlock(block, std::span(out).first(8)); }), "Buffer too small");
    // 3 and -1 lie directly outside the mode values 0 to 2.
    EXPECT_EQ(errorOf([&] { c.Encrypt(block, out, 3); }), "Incorrect mode");
    EXPECT_EQ(errorOf([&] { c.Decrypt(block, out, -1); }), "Incorrect mode");
}

TEST(Rijndael, FailedCallsLeaveKeyAndChainAsTheyWere) {
    std::mt19937 rng(11);
    const Bytes key = randomBytes(16, rng);
    const Bytes iv = randomBytes(16, rng);
    const Bytes plain = randomBytes(32, rng);
    CRijndael reference;
    reference.MakeKey(key, iv, 16, 16);
    Bytes expected(32);
    reference.Encrypt(plain, expected, CRijndael::CBC);

    CRijndael c;
    c.MakeKey(key, iv, 16, 16);
    Bytes out(32);
    // Moves the chain one block on, so the failing calls below meet an object in the middle of a
    // message. The output may be larger than the input: 16 bytes go into a buffer of 32.
    c.Encrypt(std::span(plain).first(16), out, CRijndael::CBC);
    const Bytes otherKey(32, 0xAA);
    // A valid key length with block size 25 fails only at the block check, the next call already
    // at the key length. Neither may have taken over any part of the other key by then.
    EXPECT_THROW(c.MakeKey(otherKey, {}, 32, 24 + 1), RijndaelError);
    EXPECT_THROW(c.MakeKey(otherKey, {}, 12, 16), RijndaelError);
    EXPECT_THROW(c.Encrypt(std::span(plain).first(5), std::span(out).subspan(16), CRijndael::CBC), RijndaelError);
    EXPECT_THROW(c.Encrypt(std::span(plain).subspan(16), std::span(out).subspan(16), 9), RijndaelError);
    // Still the sizes of the first key: 16 / 4 + 6 = 10 rounds, where the rejected 32-byte key
    // would have given 14.
    EXPECT_EQ(c.keyLength(), 16);
    EXPECT_EQ(c.blockSize(), 16);
    EXPECT_EQ(c.rounds(), 10);
    // The second block comes out as in the reference run only if both the old key and the chain
    // left by the first block survived the four failures.
    c.Encrypt(std::span(plain).subspan(16), std::span(out).subspan(16), CRijndael::CBC);
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace quelnet
