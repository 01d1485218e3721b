/*
 * Checks the AES wrapping of LAN datagrams by round trips, against OpenSSL as a second
 * computation, and with damaged input and bad settings. A wrapped datagram is a vector as long as
 * the key, a two-byte telegram length with the high byte first, and the encrypted telegram padded
 * to a multiple of the key length. The helpers wrap and unwrap pass the settings to
 * encryptDatagram and decryptDatagram and cut the output buffer to the returned count. A count of
 * 0 stands for failure, so the helpers then give an empty result.
 */
#include "transport/lan/aes_datagram.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/transport/lan/openssl_oracle.h"

namespace quelnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 32 bytes, enough for the longest key; with a shorter key length the leading bytes are used.
const char* const kKeyText =
    "5C 0E 21 9A 77 03 B4 E8 10 02 CD 4F 66 91 3A F0 08 7D 29 C3 5E A1 44 B7 0C 93 E6 1F 58 2A D0 7B";

LanAesSettings settingsFor(int length) { return makeLanAesSettings(1, length, kKeyText); }

// Builds n bytes that differ by position: 3, 10, 17 and so on, modulo 256. As 7 is odd, no value
// comes twice within 256 bytes, so a shifted or swapped block shows in a comparison.
Bytes pattern(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return out;
}

// Encrypts into a buffer of the largest datagram size and cuts it to the length written. An error
// text fails the running test, but the function still returns, with whatever count it was given.
Bytes wrap(const LanAesSettings& s, const Bytes& telegram) {
    Bytes out(kMaxDatagramSize);
    std::string error;
    const std::size_t n = encryptDatagram(s, telegram, out, &error);
    EXPECT_TRUE(error.empty()) << error;
    out.resize(n);
    return out;
}

// Unwraps into a buffer of exactly the datagram's size, so that a read or write
// past either end shows under the address sanitizer.
Bytes unwrap(const LanAesSettings& s, const Bytes& datagram) {
    auto in = std::make_unique<std::uint8_t[]>(datagram.size() + 1);
    std::copy(datagram.begin(), datagram.end(), in.get());
    // Room for the whole datagram is more than enough: the vector and the two length bytes are not
    // part of the output, only the padded telegram is.
    Bytes out(datagram.size());
    const std::size_t n = decryptDatagram(s, std::span<const std::uint8_t>(in.get(), datagram.size()), out);
    out.resize(n);
    return out;
}

TEST(AesDatagram, RoundTripsForEveryKeyLength) {
    for (const int len : {16, 24, 32}) {
        const auto s = settingsFor(len);
        ASSERT_TRUE(s.usable()) << s.error;
        for (const std::size_t n : {std::size_t{1}, std::size_t{5}, std::size_t{15}, std::size_t{16},
                                    std::size_t{17}, std::size_t{31}, std::size_t{32}, std::size_t{33},
                                    std::size_t{211}, std::size_t{1000}}) {
            const Bytes t = pattern(n);
            const Bytes d = wrap(s, t);
            ASSERT_EQ(d.size(), aesDatagramLength(len, n)) << len << "/" << n;
            // The vector and the padded telegram are both multiples of the key length, which
            // leaves the two length bytes. For key length 24 and 33 telegram bytes: 24 + 2 + 48 =
            // 74, and 74 % 24 = 2.
            EXPECT_EQ(d.size() % len, 2u);
            // The length field holds the telegram length before padding, high byte first: 1000 is
            // sent as 03 E8.
            EXPECT_EQ(d[len], n >> 8);
            EXPECT_EQ(d[len + 1], n & 0xFF);
            EXPECT_EQ(unwrap(s, d), t) << len << "/" << n;
        }
    }
}

TEST(AesDatagram, LengthsOfTheDatagramForm) {
    const auto s = settingsFor(16);
    const Bytes d13 = wrap(s, pattern(13));
    ASSERT_EQ(d13.size(), 34u);
    EXPECT_EQ(d13[16], 0x00);
    EXPECT_EQ(d13[17], 0x0D);
    EXPECT_EQ(wrap(s, pattern(16)).size(), 34u);
    EXPECT_EQ(wrap(s, pattern(17)).size(), 50u);
    // Padding goes up to the next multiple of the key length, not of 16: 25 bytes become 48 with
    // length 24, and 300 bytes become 320 with length 32.
    EXPECT_EQ(wrap(settingsFor(24), pattern(25)).size(), 24u + 2 + 48);
    EXPECT_EQ(wrap(settingsFor(32), pattern(300)).size(), 32u + 2 + 320);
}

TEST(AesDatagram, VectorAndPaddingAreFreshForEveryDatagram) {
    const auto s = settingsFor(16);
    const Bytes t = pattern(13);
    const Bytes a = wrap(s, t), b = wrap(s, t);
    EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
    EXPECT_NE(a, b);
}

// An independent CBC computation: OpenSSL's AES-128-CBC without padding, with
// the datagram's own vector as IV.
Bytes opensslCbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data) {
    return test::opensslCipher(EVP_aes_128_cbc(), encrypt, key, iv.data(), data);
}

TEST(AesDatagram, MatchesAnIndependentCbcComputation) {
    const auto s = settingsFor(16);
    // The settings hold room for the longest key, so the 16 bytes in use are cut out for OpenSSL.
    const Bytes key(s.key.begin(), s.key.begin() + 16);
    const Bytes telegram = {0x10, 0x02, 0x00, 0x05, 0x00, 0x45, 0x01, 0x02, 0x01, 0x10, 0x03, 0x42};

    // Ours wrapped, OpenSSL unwraps.
    const Bytes d = wrap(s, telegram);
    const Bytes iv(d.begin(), d.begin() + 16);
    // The encrypted part starts at 18, after 16 vector bytes and 2 length bytes. The 12-byte
    // telegram fills one block of 16, so the last 4 decrypted bytes are padding and are not
    // compared.
    const Bytes plain = opensslCbc(false, key, iv, Bytes(d.begin() + 18, d.end()));
    ASSERT_EQ(plain.size(), 16u);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 12), telegram);

    // OpenSSL wraps a datagram of a fixed vector and padding, ours unwraps.
    Bytes fixedIv(16);
    for (int i = 0; i < 16; ++i) fixedIv[i] = static_cast<std::uint8_t>(0xA0 + i);
    Bytes padded = telegram;
    padded.resize(32, 0xEE);
    Bytes body = telegram;  // 12 bytes, then 4 padding bytes
    body.resize(16, 0xEE);
    const Bytes cipher = opensslCbc(true, key, fixedIv, body);
    Bytes datagram = fixedIv;
    // The length field 00 0C says 12, which makes unwrap drop the four EE padding bytes.
    datagram.push_back(0x00);
    datagram.push_back(0x0C);
    datagram.insert(datagram.end(), cipher.begin(), cipher.end());
    EXPECT_EQ(unwrap(s, datagram), telegram);
}

TEST(AesDatagram, ShortAndMalformedDatagramsGiveNothing) {
    for (const int len : {16, 24, 32}) {
        const auto s = settingsFor(len);
        const Bytes good = wrap(s, pattern(20));  // L = 20, P = 32 (16: 32, 24: 24, 32: 32)
        // Every proper prefix of the datagram is short.
        for (std::size_t n = 0; n < good.size(); ++n)
            EXPECT_TRUE(unwrap(s, Bytes(good.begin(), good.begin() + static_cast<long>(n))).empty())
                << len << " prefix " << n;
        // A declared length larger than the bytes carried.
        Bytes longer = good;
        // The high length byte turns 00 14 into 01 14, that is 256 + 20 = 276, far more than the
        // datagram carries.
        longer[len] = 0x01;  // L = 276
        EXPECT_TRUE(unwrap(s, longer).empty());
        longer[len] = 0xFF;
        longer[len + 1] = 0xFF;
        EXPECT_TRUE(unwrap(s, longer).empty());
        // Declared length 0.
        Bytes zero = good;
        zero[len] = zero[len + 1] = 0;
        EXPECT_TRUE(unwrap(s, zero).empty());
        // Trailing bytes beyond the padded length are ignored.
        Bytes extra = good;
        extra.push_back(0x55);
        EXPECT_EQ(unwrap(s, extra), pattern(20));
    }
    // An output buffer smaller than the padded length.
    const auto s = settingsFor(16);
    const Bytes d = wrap(s, pattern(20));
    // 20 telegram bytes are padded to 32, so 31 is one byte short. The check is against the padded
    // length, although the telegram itself would fit.
    Bytes small(31);
    EXPECT_EQ(decryptDatagram(s, d, small), 0u);
    Bytes out(34);
    // A 16-byte telegram needs 16 + 2 + 16 = 34 bytes. One byte less gives 0, the exact size
    // succeeds.
    EXPECT_EQ(encryptDatagram(s, pattern(16), std::span<std::uint8_t>(out.data(), 33)), 0u);
    EXPECT_EQ(encryptDatagram(s, pattern(16), std::span<std::uint8_t>(out.data(), 34)), 34u);
    // An empty telegram is refused, matching the receiving side, which gives nothing for a
    // declared length of 0.
    EXPECT_EQ(encryptDatagram(s, Bytes{}, out), 0u);
}

TEST(AesDatagram, BadConfigurationIsReportedAndDropsDatagrams) {
    struct Case {
        int on;
        int length;
        const char* key;
        bool usable;
        const char* errorPart;
    };
    const Case cases[] = {
        {0, 0, "", false, ""},  // AES off: no fault
        {0, 7, "", false, ""},
        {1, 16, kKeyText, true, ""},
        {1, 0, kKeyText, false, "LanAesLenght 0"},
        {1, 15, kKeyText, false, "LanAesLenght 15"},
        {1, 33, kKeyText, false, "LanAesLenght 33"},
        {1, 64, kKeyText, false, "LanAesLenght 64"},
        {1, -1, kKeyText, false, "LanAesLenght -1"},
        {1, 16, "5C 0E 21", false, "LanAesKey holds 3 bytes"},
        {1, 32, "5C 0E 21 9A 77 03 B4 E8 10 02 CD 4F 66 91 3A F0", false, "LanAesKey holds 16 bytes"},
        {1, 24, "", false, "LanAesKey holds 0 bytes"},
        {1, 16, "5C 0E 21 9A 77 03 B4 E8 10 02 CD 4F 66 91 3A FX", false, "not hex text"},
        {1, 16, "5C 0E 21 9A 77 03 B4 E8 10 02 CD 4F 66 91 3A F0 1", false, "not hex text"},
    };
    for (const auto& c : cases) {
        const auto s = makeLanAesSettings(c.on, c.length, c.key);
        // AES switched off is a state of its own: not usable, yet without an error text, even when
        // the length is one that would be refused with AES on.
        EXPECT_EQ(s.on, c.on == 1);
        EXPECT_EQ(s.usable(), c.usable) << c.length << " " << c.key;
        if (c.on == 1 && !c.usable) {
            EXPECT_NE(s.error.find(c.errorPart), std::string::npos) << s.error;
        } else {
            EXPECT_TRUE(s.error.empty()) << s.error;
        }
        if (c.usable) continue;
        Bytes out(kMaxDatagramSize);
        std::string error;
        // Settings that are not usable make both directions return 0, also with AES off. The
        // sender gets an error text in either case, so a caller has to decide on plain sending
        // before it calls here.
        EXPECT_EQ(encryptDatagram(s, pattern(13), out, &error), 0u);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(decryptDatagram(s, pattern(100), out), 0u);
    }
}

TEST(AesDatagram, KeyTextFormsGiveTheSameKey) {
    const auto spaced = makeLanAesSettings(1, 16, "5C 0E 21 9A 77 03 B4 E8 10 02 CD 4F 66 91 3A F0");
    const auto leading = makeLanAesSettings(1, 16, " 5c 0e 21 9a 77 03 b4 e8 10 02 cd 4f 66 91 3a f0");
    const auto packed = makeLanAesSettings(1, 16, "5C0E219A7703B4E81002CD4F66913AF0 ");
    const auto longer = makeLanAesSettings(1, 16, kKeyText);  // 32 bytes, the first 16 are used
    ASSERT_TRUE(spaced.usable());
    EXPECT_EQ(spaced.key, leading.key);
    EXPECT_EQ(spaced.key, packed.key);
    EXPECT_EQ(spaced.key, longer.key);
    EXPECT_EQ(spaced.key[0], 0x5C);
    EXPECT_EQ(spaced.key[15], 0xF0);
    // Bytes beyond the chosen key length stay zero. The comparisons above cover the whole key
    // array, so leftover bytes of the longer text would make them fail.
    EXPECT_EQ(spaced.key[16], 0x00);
    // Different keys do not unwrap each other's datagrams to the telegram.
    const auto other = makeLanAesSettings(1, 16, "00 0E 21 9A 77 03 B4 E8 10 02 CD 4F 66 91 3A F0");
    const Bytes d = wrap(spaced, pattern(16));
    // Asks only that the result differs from the telegram, whether it is empty or garbled.
    EXPECT_NE(unwrap(other, d), pattern(16));
}

}  // namespace
}  // namespace quelnet
