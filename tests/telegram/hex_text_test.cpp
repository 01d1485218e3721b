/*
 * Tests the helpers beneath the telegram code: the Array byte buffer, writing and parsing hex
 * text, DLE removal and checksums, device addresses and type codes, and time texts. Most tests run
 * a table of inputs and compare results as hex text, so a failure shows readable bytes. The
 * parsers and the CRC are also compared on random input with a second way of computing the same
 * result: sscanf for the parsers, a bit-by-bit loop for the CRC.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/clock.h"
#include "telegram/array.h"
#include "telegram/checksum.h"
#include "telegram/device_address.h"
#include "telegram/frame.h"
#include "telegram/hex_text.h"
#include "telegram/time_text.h"

namespace quelnet {
namespace {

std::string hexOf(const Array& a) { return toHexText(a.span()); }

// ---- Array ----

TEST(ArrayTest, GrowingOperations) {
    Array a;
    a.add(0x10);
    const std::uint8_t more[] = {0x02, 0xAB};
    a.addBytes(more, 2);
    // The word goes in low byte first: 0x04030201 becomes 01 02 03 04.
    a.addWord32(0x04030201);
    EXPECT_EQ(hexOf(a), " 10 02 AB 01 02 03 04");
    Array b{0x55};
    b.assign(a);
    EXPECT_EQ(b, a);
    // Assigning an array to itself has to leave its contents intact.
    b.assign(b);
    EXPECT_EQ(b, a);
    // Removes two bytes from index 1 on, here 02 and AB.
    b.removeAt(1, 2);
    EXPECT_EQ(hexOf(b), " 10 01 02 03 04");
    // An index past the end is ignored, whereas at() throws for it.
    b.removeAt(10);
    EXPECT_EQ(b.size(), 5u);
    EXPECT_THROW((void)b.at(5), std::out_of_range);
}

TEST(ArrayTest, ReplaceNeverGrowsAndReportsEachPositionPastTheEnd) {
    struct Case {
        const char* before;
        const char* with;
        std::size_t index;
        const char* after;
        int errorLines;
    };
    // The last column counts the bytes that find no place. AA BB at index 2 of three bytes stores
    // AA and reports BB; at index 5 both are reported and nothing changes.
    const Case cases[] = {
        {" 01 02 03", " AA BB", 2, " 01 02 AA", 1},
        {" 01 02 03", " AA BB", 0, " AA BB 03", 0},
        {" 01 02 03", " AA BB", 5, " 01 02 03", 2},
        {"", " AA", 0, "", 1},
    };
    for (const auto& c : cases) {
        Array a = hexTextBytes(c.before);
        // The errors are printed to standard output, so the output is captured around the call and
        // compared as text.
        testing::internal::CaptureStdout();
        a.replace(hexTextBytes(c.with), c.index);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(hexOf(a), c.after) << c.before << " <- " << c.with << " at " << c.index;
        std::string expected;
        for (int i = 0; i < c.errorLines; ++i) expected += "Error: Array::replace(Array a, int anIndex)\n";
        EXPECT_EQ(out, expected);
    }
}

// ---- hex text ----

TEST(HexTextTest, Writers) {
    EXPECT_EQ(toHexText(nullptr, 0), "");
    const std::uint8_t b[] = {0x10, 0x02, 0xAB};
    EXPECT_EQ(toHexText(b, 3), " 10 02 AB");
    std::string buf = "old";
    // The former text "old" is gone afterwards: appendHexText replaces the contents of the string.
    // hexTextOfRange below does append, which the leading "x" shows.
    EXPECT_TRUE(appendHexText(b, 2, buf));
    EXPECT_EQ(buf, " 10 02");
    EXPECT_EQ(hexByteText(0x0A), " 0A");
    EXPECT_EQ(hexByteText(255), " FF");

    const Array a{0x01, 0x02, 0x03};
    struct Range {
        int first, last;
        const char* appended;
    };
    // `last` is included and cut to the array: 1..9 of three bytes gives 02 03. A range whose last
    // lies before its first adds nothing and still returns true.
    for (const auto& r : {Range{0, 2, " 01 02 03"}, Range{1, 1, " 02"}, Range{2, 1, ""}, Range{1, 9, " 02 03"}}) {
        std::string text = "x";
        EXPECT_TRUE(hexTextOfRange(a, r.first, r.last, text));
        EXPECT_EQ(text, std::string("x") + r.appended) << r.first << ".." << r.last;
    }
}

TEST(HexTextTest, LongInputsAreNeverCut) {
    // Whole datagrams reach the log as hex text.
    std::vector<std::uint8_t> datagram(2048);
    // The values wrap at 256, and 2048 is a multiple of that, so the text ends in FE FF.
    for (std::size_t i = 0; i < datagram.size(); ++i) datagram[i] = static_cast<std::uint8_t>(i);
    const std::string text = toHexText(datagram.data(), datagram.size());
    ASSERT_EQ(text.size(), 3 * datagram.size());
    EXPECT_EQ(text.substr(text.size() - 6), " FE FF");
    Array back;
    parseHexText(text, back);
    // With both end iterators given, std::equal also fails when the lengths differ.
    EXPECT_TRUE(std::equal(back.begin(), back.end(), datagram.begin(), datagram.end()));
}

TEST(HexTextTest, CanonicalParser) {
    struct Case {
        const char* text;
        const char* bytes;
    };
    // The parser looks at offsets 0, 3, 6 and so on and reads a hex number at each, so the byte
    // count follows from the text length: seven characters give three bytes.
    const Case cases[] = {
        {"", ""},
        {" 10 02 AB", " 10 02 AB"},
        {" 0A", " 0A"},
        {" 0a ff", " 0A FF"},
        {"0A0B", " 0B 0B"},        // offset 0 reads 0x0A0B (low byte kept), offset 3 reads 'B'
        {" 01 02 ", " 01 02 02"},  // a group without a number repeats the previous value
        {" 1FF", " FF 0F"},  // offset 0 keeps the low byte of 0x1FF, offset 3 reads "F"
    };
    for (const auto& c : cases) {
        Array a;
        parseHexText(c.text, a);
        EXPECT_EQ(hexOf(a), c.bytes) << '"' << c.text << '"';
    }
    Array a{0x77};
    // The byte already in the array stays in front, and the digits after the sixth character are
    // left unread.
    parseHexTextPrefix(" 00 2A 11 22", 6, a);
    EXPECT_EQ(hexOf(a), " 77 00 2A");  // appends, reads six characters
}

TEST(HexTextTest, TolerantParser) {
    struct Case {
        const char* text;
        int count;
        const char* bytes;
    };
    // A pair is read, then the position moves on by two characters and over anything that is not a
    // hex digit. For " 10 02" the first read skips the blank and gives 10, but the position lands
    // on the 0 of that 10, which is read alone as 00 before the 02.
    const Case cases[] = {
        {"", 0, ""},
        {"1", 1, " 01"},
        {"10 02 AB", 3, " 10 02 AB"},
        {"10,02,AB", 3, " 10 02 AB"},
        {"1002AB", 3, " 10 02 AB"},
        {"10:02:ab", 3, " 10 02 AB"},
        {" 10 02", 3, " 10 00 02"},  // a leading blank shifts the pairing
        {"5C 0E 92 D7", 4, " 5C 0E 92 D7"},
    };
    for (const auto& c : cases) {
        Array a;
        EXPECT_EQ(scanHexPairs(c.text, a), c.count) << '"' << c.text << '"';
        EXPECT_EQ(hexOf(a), c.bytes) << '"' << c.text << '"';
    }
    // One number is read and the rest of the text ignored; text without a hex digit gives 0.
    EXPECT_EQ(parseHexByte(" 0A 0B"), 0x0A);
    EXPECT_EQ(parseHexByte("7"), 0x07);
    EXPECT_EQ(parseHexByte(""), 0);
    EXPECT_EQ(parseHexByte("zz"), 0);
    // The text has to match exactly: one more blank at the end and it no longer counts as zero.
    EXPECT_TRUE(isZeroUid(" 00 00 00 00"));
    EXPECT_FALSE(isZeroUid(" 00 00 00 00 "));
    EXPECT_FALSE(isZeroUid(""));
}

// Both parsers read like the C library's "%X" / "%2X" conversions; compare
// with it on random texts of hex digits, blanks, separators, signs and 'x'.
TEST(HexTextTest, ParsersReadLikeScanf) {
    std::mt19937 rng(20240611);
    // The blank is in there three times, so that gaps and shifted groups come up often.
    const std::string alphabet = "0123456789ABCDEFabcdef   ,:-+xXG\t";
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int len = static_cast<int>(rng() % 14);
        for (int i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];

        Array expected;
        // v lives outside the loop on purpose: a conversion that fails leaves it alone, so the
        // previous byte is repeated, as the parser under test does.
        unsigned v = 0;
        for (std::size_t off = 0; off < text.size(); off += 3) {
            std::sscanf(text.c_str() + off, "%X", &v);
            expected.add(static_cast<std::uint8_t>(v));
        }
        Array got;
        parseHexText(text, got);
        ASSERT_EQ(hexOf(got), hexOf(expected)) << '"' << text << '"';

        Array pairsExpected;
        std::size_t p = 0;
        std::size_t i = 0;
        v = 0;
        // sscanf returns EOF when nothing but blanks is left. A character that is no hex digit
        // returns 0 instead, and the loop goes on with the old v.
        while (std::sscanf(text.c_str() + p, "%2X", &v) != EOF) {
            if (i >= pairsExpected.size()) pairsExpected.setSize(i + 1);
            pairsExpected[i++] = static_cast<std::uint8_t>(v);
            const std::size_t rest = text.size() - p;
            // With fewer than three characters left the rest is consumed as a whole; otherwise two
            // are, whatever the conversion really read.
            p += rest < 3 ? rest : 2;
            while (p < text.size() && std::string_view("0123456789ABCDEFabcdef").find(text[p]) == std::string::npos) ++p;
        }
        Array pairs;
        ASSERT_EQ(scanHexPairs(text, pairs), static_cast<int>(i)) << '"' << text << '"';
        ASSERT_EQ(hexOf(pairs), hexOf(pairsExpected)) << '"' << text << '"';
    }
}

// ---- byte utilities ----

TEST(ByteUtilTest, DleUnstuff) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Pairs are taken from the left: of three 10 bytes the first two become one and the third
    // stays. A single 10 before another byte is kept as it is.
    const Case cases[] = {
        {"", ""},
        {" 10 10", " 10"},
        {" 10 10 10 10", " 10 10"},
        {" 10 10 10", " 10 10"},
        {" 10 41", " 10 41"},
        {" 41 10 10 42", " 41 10 42"},
    };
    for (const auto& c : cases) {
        Array a = hexTextBytes(c.in);
        // dleUnstuff shortens the bytes in place and returns the new length; the array has to be
        // cut to it afterwards.
        a.setSize(dleUnstuff(a.data(), a.size()));
        EXPECT_EQ(hexOf(a), c.out) << c.in;
    }
}

TEST(ByteUtilTest, Checks) {
    EXPECT_EQ(xorCheck(Array{}), 0);
    // The two 10 bytes cancel out, which leaves 41 ^ 42 = 03.
    EXPECT_EQ(xorCheck(hexTextBytes(" 41 10 10 42")), 0x03);
    // The digits 1 to 9 are the customary test input for CRCs; 059E and BB3D are the published
    // results for these two.
    const auto* nine = reinterpret_cast<const std::uint8_t*>("123456789");
    EXPECT_EQ(crc15Can(nine, 9), 0x059E);
    EXPECT_EQ(crc16Arc(nine, 9), 0xBB3D);
    EXPECT_EQ(crc15Can(nullptr, 0), 0);
}

// Bitwise definition of CRC-15/CAN, against the table-driven one.
TEST(ByteUtilTest, Crc15MatchesBitwiseDefinition) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 63, so empty input comes up as well.
        std::vector<std::uint8_t> data(rng() % 64);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        unsigned crc = 0;
        for (auto b : data) {
            // Shifting by 7 puts the byte at the top of the 15-bit register, in bits 7 to 14.
            crc ^= static_cast<unsigned>(b) << 7;
            for (int k = 0; k < 8; ++k) crc = (crc & 0x4000) ? ((crc << 1) ^ 0x4599) : (crc << 1);
            // Bits pushed above bit 14 only move further up and never reach the 0x4000 test, so
            // clearing them once per byte is enough.
            crc &= 0x7FFF;
        }
        ASSERT_EQ(crc15Can(data.data(), data.size()), crc);
    }
}

// ---- addresses, identifiers, type codes ----

TEST(DeviceAddressTest, Conversions) {
    struct Case {
        const char* text;
        int number;
        const char* text5;
    };
    // The high byte comes first, so 01 00 is 256. The five-digit text shows the number plus one:
    // 42 becomes 00043, and FF FF becomes 65536, which still fits.
    for (const auto& c : {Case{" 01 00", 256, "00257"}, Case{" 00 2A", 42, "00043"}, Case{" 00 00", 0, "00001"},
                          Case{" FF FF", 65535, "65536"}, Case{"", 0, "00001"}}) {
        EXPECT_EQ(deviceAddressNumber(c.text), c.number) << c.text;
        EXPECT_EQ(deviceAddressNumber1(c.text), c.number + 1) << c.text;
        EXPECT_EQ(deviceAddressText5(c.text), c.text5) << c.text;
    }
    // The identifier's bytes are turned round. uidText does the same when its flag is true and
    // otherwise returns its last argument unchanged.
    EXPECT_EQ(hexOf(uidBytes(" 11 22 33 44")), " 44 33 22 11");
    EXPECT_EQ(hexOf(uidBytes("")), " 00 00 00 00");
    EXPECT_EQ(uidText(true, " 11 22 33 44", " 00 05"), " 44 33 22 11");
    EXPECT_EQ(uidText(false, " 11 22 33 44", " 00 05"), " 00 05");
}

TEST(DeviceAddressTest, TypeCodeSelectsProtocol) {
    struct Case {
        const char* gk;
        int code;
        Protocol protocol;
    };
    // The code comes from the first byte alone, so " 21 00" gives 0x21. The rows with 07 and 2B
    // show codes outside the other two groups falling to Qor.
    const Case cases[] = {
        {" 20", 0x20, Protocol::EQor}, {" 21 00", 0x21, Protocol::EQor}, {" 22", 0x22, Protocol::EQor},
        {" 23", 0x23, Protocol::EQor}, {" 36", 0x36, Protocol::EQor},    {" 31", 0x31, Protocol::Wum},
        {" 07", 0x07, Protocol::Qor},  {" 2B", 0x2B, Protocol::Qor},     {"", 0, Protocol::Qor},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deviceTypeCode(c.gk), c.code) << c.gk;
        EXPECT_EQ(protocolOfTypeCode(c.code), c.protocol) << c.gk;
    }
}

TEST(DeviceAddressTest, TypeCodeOfEveryShortTextIsTheHexScanOfItsFirstThreeCharacters) {
    // Ten characters in three places with two tails give 2000 texts, among them signs, an 'x' and
    // a letter that is no hex digit.
    const std::string alphabet = " 019aFgx-+";
    for (char a : alphabet)
        for (char b : alphabet)
            for (char c : alphabet)
                for (const std::string tail : {"", " 05"}) {
                    const std::string text = std::string{a, b, c} + tail;
                    unsigned scanned = 0;
                    // Cutting the text to three characters keeps the scan from running on into the
                    // tail. `scanned` starts at 0, the code expected when no number is found.
                    scanHexNumber(text.substr(0, 3), 0, 0, scanned);
                    EXPECT_EQ(deviceTypeCode(text), static_cast<int>(scanned)) << '"' << text << '"';
                }
}

// ---- time ----

class TimeTextTest : public ::testing::Test {
protected:
    // The frozen clock is shared by the process and would otherwise stay frozen for later tests.
    void TearDown() override { Clock::reset(); }
};

TEST_F(TimeTextTest, DateTimeTextIsBcdOfLocalTime) {
    Clock::freeze(makeLocalTime(2009, 3, 1, 13, 45, 7));  // a Sunday
    // The order is second, minute, hour, day, month, weekday, year, then the two texts passed in.
    // Digits are stored as they read, so 45 minutes is the byte 45 in hex. With the flag false,
    // four zero bytes take the place of the texts, which keeps the length at 11.
    EXPECT_EQ(dateTimeText(true, " 03 1C", " 0A 1C"), " 07 45 13 01 03 07 09 03 1C 0A 1C");
    EXPECT_EQ(dateTimeText(false, " 03 1C", " 0A 1C"), " 07 45 13 01 03 07 09 00 00 00 00");
    Clock::freeze(makeLocalTime(2024, 6, 10, 0, 0, 0));  // a Monday
    const Array bytes = hexTextBytes(dateTimeText(false, "", ""));
    ASSERT_EQ(bytes.size(), 11u);
    // The weekday counts from Monday as 1, which makes the Sunday above 7.
    EXPECT_EQ(bytes[5], 0x01);
    EXPECT_EQ(bytes[6], 0x24);
}

TEST_F(TimeTextTest, NowMillisFollowsTheClock) {
    // 1234567 ms have to come back unchanged as milliseconds and as 1234.567 in seconds, so the
    // fraction is not cut off.
    Clock::freeze(Clock::time_point(std::chrono::milliseconds(1234567)));
    EXPECT_EQ(nowMillis(), 1234567u);
    EXPECT_DOUBLE_EQ(nowSecondsFraction(), 1234.567);
}

}  // namespace
}  // namespace quelnet
