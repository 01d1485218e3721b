/*
 * Tests framing for the three telegram protocols in both directions. Telegrams written as hex text
 * are built into frames and compared byte by byte, then hand-made frames, good and damaged, go
 * through the unframe functions, which report a FrameCheck. A random round trip ties the two
 * directions together. Qor and EQor double a 10 inside the data, while Wum relies on a length byte
 * and leaves the data as it is.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>

#include "telegram/checksum.h"
#include "telegram/eqor_telegram.h"
#include "telegram/frame.h"
#include "telegram/hex_text.h"
#include "telegram/qor_telegram.h"
#include "telegram/wum_telegram.h"

namespace quelnet {
namespace {

std::string hexOf(const Array& a) { return toHexText(a.span()); }

std::string frameOf(const CTelegram& t) {
    // frameCapacity is an upper bound; buildFrame returns the bytes really used, or 0 when it
    // wrote nothing.
    std::vector<std::uint8_t> buf(t.frameCapacity());
    const std::size_t n = t.buildFrame(buf);
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, buf.size());
    return toHexText(buf.data(), n);
}

TEST(FrameTest, QorFramesAndBlockCheck) {
    struct Case {
        const char* telegram;
        const char* frame;
    };
    // The check is the XOR of the bytes between the start and end marks, doubled ones included.
    // For 00 05 00 45 01 02 01 that is 42. In the second row the two 10 bytes cancel out, which
    // leaves 45 ^ 01 = 44.
    const Case cases[] = {
        {" 00 05 00 45 01 02 01", " 10 02 00 05 00 45 01 02 01 10 03 42"},
        {" 00 10 00 45 01", " 10 02 00 10 10 00 45 01 10 03 44"},
        // every byte a DLE: every byte doubled, check 0
        {" 10 10 10 10 10", " 10 02 10 10 10 10 10 10 10 10 10 10 10 03 00"},
        // header only
        {" 00 05 00 44 01", " 10 02 00 05 00 44 01 10 03 40"},
    };
    for (const auto& c : cases) EXPECT_EQ(frameOf(QorTelegram(std::string_view(c.telegram))), c.frame) << c.telegram;
}

TEST(FrameTest, EqorFramesAndCrc) {
    EXPECT_EQ(frameOf(EQorTelegram(std::string_view(" 01 00 00 00 01 00 00 00 00 45 01 01 02 01"))),
              " 10 01 01 00 00 00 01 00 00 00 00 45 01 01 02 01 10 04 7D 5D");
    // The CRC covers the bytes after doubling, so the expected value is computed over five bytes
    // for a telegram of four. The low byte is sent first.
    const Array stuffed{0x10, 0x10, 0x00, 0x00, 0x00};
    const std::uint16_t crc = crc15Can(stuffed.data(), stuffed.size());
    EXPECT_EQ(frameOf(EQorTelegram(std::string_view(" 10 00 00 00"))),
              " 10 01 10 10 00 00 00 10 04" + hexByteText(crc & 0xFF) + hexByteText(crc >> 8));
    EXPECT_LE(crc, 0x7FFF);
}

TEST(FrameTest, WumFramesWithoutEscaping) {
    EXPECT_EQ(frameOf(WumTelegram(std::string_view(" 01 00 02 51 45 02 01"))), " 02 01 00 02 51 45 02 01 29 50");
    // The data bytes 10 02 stay single. A byte takes three characters, so 24 characters are the
    // start byte and the seven telegram bytes, and two check bytes make ten.
    const std::string frame = frameOf(WumTelegram(std::string_view(" 01 00 02 51 45 10 02")));
    EXPECT_EQ(frame.substr(0, 24), " 02 01 00 02 51 45 10 02");
    EXPECT_EQ(frame.size(), 3u * 10);
}

TEST(FrameTest, TooSmallBufferWritesNothing) {
    const QorTelegram qor(std::string_view(" 00 10 00 45 01"));
    std::array<std::uint8_t, 10> buf{};
    // Five bytes with one 10 doubled make six; two start, two end and one check byte bring it to
    // 11.
    EXPECT_EQ(qor.buildFrame(buf), 0u);  // needs 11
    EXPECT_EQ(buf, (std::array<std::uint8_t, 10>{}));
    EXPECT_EQ(qor.buildFrame(std::span<std::uint8_t>(buf.data(), 0)), 0u);
    std::array<std::uint8_t, 11> exact{};
    EXPECT_EQ(qor.buildFrame(exact), 11u);
    // Wum needs one start byte, the five header bytes and two check bytes, so 8 is the smallest
    // frame and 7 has to be refused.
    const WumTelegram wum(std::string_view(" 01 00 00 51 45"));
    EXPECT_EQ(wum.buildFrame(std::span<std::uint8_t>(buf.data(), 7)), 0u);
    EXPECT_EQ(wum.buildFrame(std::span<std::uint8_t>(buf.data(), 8)), 8u);
    // Two data bytes plus two each for start, end and CRC give 8.
    const EQorTelegram eqor(std::string_view(" 01 02"));
    EXPECT_EQ(eqor.buildFrame(std::span<std::uint8_t>(buf.data(), 7)), 0u);
    EXPECT_EQ(eqor.buildFrame(std::span<std::uint8_t>(buf.data(), 8)), 8u);
}

using Unframe = FrameCheck (*)(std::span<const std::uint8_t>, Array&);

TEST(FrameTest, UnframeChecks) {
    struct Case {
        const char* name;
        Unframe unframe;
        const char* frame;
        FrameCheck result;
        const char* telegram;
    };
    // The rows also pin the order of the tests. In "qor single dle" the check byte 43 is wrong
    // too, as 41 ^ 10 ^ 42 is 13, yet BadEscape is expected, so the escape is judged before the
    // check. A Wum check field of 00 00 has its own result, NoCheck, instead of BadCheck.
    const Case cases[] = {
        {"qor", unframeQor, " 10 02 41 10 10 42 10 03 03", FrameCheck::Ok, " 41 10 42"},
        {"qor empty", unframeQor, " 10 02 10 03 00", FrameCheck::Ok, ""},
        {"qor short", unframeQor, " 10 02 10 03", FrameCheck::TooShort, ""},
        {"qor start", unframeQor, " 10 01 41 10 03 41", FrameCheck::BadStart, ""},
        {"qor end", unframeQor, " 10 02 41 10 04 41", FrameCheck::BadEnd, ""},
        {"qor check", unframeQor, " 10 02 41 10 10 42 10 03 04", FrameCheck::BadCheck, ""},
        {"qor single dle", unframeQor, " 10 02 41 10 42 10 03 43", FrameCheck::BadEscape, ""},
        {"qor dle at end", unframeQor, " 10 02 41 10 10 03 51", FrameCheck::BadEscape, ""},
        {"eqor", unframeEqor, " 10 01 01 00 00 00 01 00 00 00 00 45 01 01 02 01 10 04 7D 5D", FrameCheck::Ok,
         " 01 00 00 00 01 00 00 00 00 45 01 01 02 01"},
        {"eqor check", unframeEqor, " 10 01 01 00 00 00 01 00 00 00 00 45 01 01 02 01 10 04 7D 5E",
         FrameCheck::BadCheck, ""},
        {"eqor start", unframeEqor, " 10 02 01 10 04 00 00", FrameCheck::BadStart, ""},
        {"eqor end", unframeEqor, " 10 01 01 10 03 00 00", FrameCheck::BadEnd, ""},
        {"eqor short", unframeEqor, " 10 01 10 04 00", FrameCheck::TooShort, ""},
        {"wum", unframeWum, " 02 01 00 02 51 45 02 01 29 50", FrameCheck::Ok, " 01 00 02 51 45 02 01"},
        {"wum check", unframeWum, " 02 01 00 02 51 45 02 01 29 51", FrameCheck::BadCheck, ""},
        {"wum zero check", unframeWum, " 02 01 00 02 51 45 02 01 00 00", FrameCheck::NoCheck, ""},
        {"wum length", unframeWum, " 02 01 00 03 51 45 02 01 29 50", FrameCheck::BadLength, ""},
        {"wum start", unframeWum, " 03 01 00 02 51 45 02 01 29 50", FrameCheck::BadStart, ""},
        {"wum short", unframeWum, " 02 01 00 00 51 45 00", FrameCheck::TooShort, ""},
    };
    for (const auto& c : cases) {
        const Array frame = hexTextBytes(c.frame);
        // The EE byte makes it visible when a failing call leaves old contents behind.
        Array telegram{0xEE};  // emptied by every call
        // The second unframe call runs only when the comparison fails, to put the reason into the
        // message.
        EXPECT_EQ(c.unframe(frame.span(), telegram), c.result) << c.name << ": " << frameCheckText(c.unframe(frame.span(), telegram));
        EXPECT_EQ(hexOf(telegram), c.telegram) << c.name;
    }
}

// Random telegrams of each protocol (DLE and STX bytes made frequent): the
// frame of a telegram unframes to the same telegram.
TEST(FrameTest, RoundTripProperty) {
    // A constant seed makes a failing round repeatable.
    std::mt19937 rng(0x51E7);
    auto randomByte = [&] {
        const unsigned r = rng() % 8;
        // Of eight draws, on average one gives 10 and one gives 02; the rest are arbitrary bytes.
        return static_cast<std::uint8_t>(r == 0 ? 0x10 : r == 1 ? 0x02 : rng());
    };
    // The longest telegram has 12 + 199 = 211 bytes. With all of them doubled and six bytes of
    // framing that is 428, so 1024 is enough.
    std::array<std::uint8_t, 1024> buf{};
    Array back;
    int wumZeroCheck = 0;
    for (int round = 0; round < 3000; ++round) {
        Array bytes;
        const int dataLen = static_cast<int>(rng() % 200);
        for (int i = 0; i < 12 + dataLen; ++i) bytes.add(randomByte());

        const QorTelegram qor(bytes);
        std::size_t n = qor.buildFrame(buf);
        ASSERT_EQ(unframeQor(std::span(buf.data(), n), back), FrameCheck::Ok);
        ASSERT_EQ(back, qor.bytes());

        const EQorTelegram eqor(bytes);
        n = eqor.buildFrame(buf);
        ASSERT_EQ(unframeEqor(std::span(buf.data(), n), back), FrameCheck::Ok);
        ASSERT_EQ(back, eqor.bytes());

        WumTelegram wum(Array(bytes.data(), 5 + static_cast<std::size_t>(dataLen)));
        // The random bytes leave an arbitrary length byte, so it is set from the real data size
        // first; unframeWum would otherwise answer BadLength.
        ASSERT_TRUE(wum.setLenFromData());
        n = wum.buildFrame(buf);
        ASSERT_EQ(n, static_cast<std::size_t>(dataLen) + 8);
        const FrameCheck r = unframeWum(std::span(buf.data(), n), back);
        if (buf[n - 2] == 0 && buf[n - 1] == 0) {  // a check field receivers never accept
            ASSERT_EQ(r, FrameCheck::NoCheck);
            ++wumZeroCheck;
            // There is no telegram to compare in this case.
            continue;
        }
        ASSERT_EQ(r, FrameCheck::Ok);
        ASSERT_EQ(back, wum.bytes());
    }
    // If check values spread evenly over 16 bits, 3000 rounds would give about 0.05 zero checks,
    // so five would point to a broken check.
    EXPECT_LT(wumZeroCheck, 5);
}

TEST(FrameTest, EqorStuffingAndCrcOfOwnBytes) {
    EQorTelegram t(std::string_view(" 01 10 02"));
    // crcOfBytes works on the telegram as it stands, three bytes here, without doubling the 10
    // first.
    EXPECT_EQ(t.crcOfBytes(), crc15Can(t.bytes().data(), 3));
    // This changes the telegram itself, so calling it a second time would double the 10 bytes
    // again.
    t.stuffInPlace();
    EXPECT_EQ(t.hexText(), " 01 10 10 02");
    EQorTelegram plain(std::string_view(" 01 02"));
    plain.stuffInPlace();
    EXPECT_EQ(plain.hexText(), " 01 02");
}

}  // namespace
}  // namespace quelnet
