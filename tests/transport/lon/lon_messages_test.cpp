// The bytes of the LON library channel without a library: the three layouts
// a telegram is sent in, the service type, the LON id of a device's text, the
// decode of received explicit messages, the service-pin telegram, and the
// network-management job record with its lines.
#include <gtest/gtest.h>

#include "telegram/checksum.h"
#include "telegram/hex_text.h"
#include "telegram/service_item.h"
#include "transport/lon/lon_messages.h"

namespace quelnet {
namespace {

// Checks by fixed byte examples how telegrams are packed into LON messages and unpacked again,
// with no hardware or network involved. Input bytes are written as hex text and turned into
// arrays, and results go back to text, so expected values need toHexText's exact form: upper case,
// with a space before each byte. The larger tests walk a table whose row name is printed on
// failure. Sending and receiving share one difficulty: a check may be computed over the telegram
// with 0x10 doubled while the bytes travel undoubled. The last test covers ServiceItem, whose text
// fields, bytes and printed lines must agree.
Array bytesOf(const std::string& hex) { return hexTextBytes(hex); }
std::string hexOf(const Array& a) { return toHexText(a.span()); }

// The data field is the whole expected message: message code, length byte, telegram, then the
// check. The length byte counts telegram and check but not itself, so five plain bytes with an XOR
// give 06.
struct LayoutCase {
    const char* name;
    LonLayout layout;
    int codeBase;
    const char* telegram;
    const char* data;
};

TEST(LonMessages, LayoutsOfTheThreeDeviceKinds) {
    // EQor: CRC-15/CAN over the telegram with 0x10 doubled, low byte first.
    const Array eqor = bytesOf(" 20 10 00 01");
    // The doubled form is written out by hand, so the expected CRC does not depend on the doubling
    // done inside lonMessageData.
    const Array eqorStuffed = bytesOf(" 20 10 10 00 01");
    const std::uint16_t crc = crc15Can(eqorStuffed.data(), eqorStuffed.size());
    // Here 10 is the code 13 + 3, and 06 counts four telegram bytes plus two CRC bytes. The
    // telegram itself goes out undoubled. This string must outlive the table below, which keeps
    // only its c_str() pointer.
    const std::string eqorData = " 10 06 20 10 00 01" + hexByteText(crc & 0xFF) + hexByteText(crc >> 8);
    const LayoutCase cases[] = {
        {"old Qor, 0x10 doubled, XOR of the doubled bytes", LonLayout::QorOld, 13, " 00 10 00 45 01",
         " 01 07 00 10 10 00 45 01 44"},
        {"old Qor without 0x10", LonLayout::QorOld, 13, " 00 05 03 51 04", " 01 06 00 05 03 51 04 53"},
        {"old Qor ignores the code base", LonLayout::QorOld, 40, " 00 05 03 51 04", " 01 06 00 05 03 51 04 53"},
        {"newer Qor: code base, length + 1, XOR of the framed (doubled) bytes", LonLayout::QorNewer, 13,
         " 00 10 00 45 01", " 0D 06 00 10 00 45 01 44"},
        {"newer Qor with another code base", LonLayout::QorNewer, 20, " 00 05 03 51 04", " 14 06 00 05 03 51 04 53"},
        {"EQor: code base + 3 is the receipt code 0x10", LonLayout::Eqor, 13, " 20 10 00 01", eqorData.c_str()},
    };
    for (const auto& c : cases) {
        const auto data = lonMessageData(c.layout, c.codeBase, bytesOf(c.telegram).span());
        // The result is empty when a telegram is refused, so this must stop the test before the
        // dereference below.
        ASSERT_TRUE(data) << c.name;
        EXPECT_EQ(hexOf(*data), c.data) << c.name;
    }
}

TEST(LonMessages, TelegramsLongerThanOneMessageAreRefused) {
    struct Case {
        LonLayout layout;
        std::size_t longestSent;
    };
    // The message after its code holds at most 228 bytes: length byte, telegram, check.
    for (const Case c : {Case{LonLayout::QorNewer, 226}, Case{LonLayout::Eqor, 225}, Case{LonLayout::QorOld, 226}}) {
        // The limit follows from 228 bytes less the length byte and the check: 226 with a one-byte
        // XOR, 225 with the two-byte CRC. The old layout reaches 226 only with a telegram free of
        // 0x10, since doubling uses up the same space.
        Array telegram;
        telegram.setSize(c.longestSent);
        EXPECT_TRUE(lonMessageData(c.layout, 13, telegram.span()));
        // One byte more must be refused as a whole, not cut short.
        telegram.add(0);
        EXPECT_FALSE(lonMessageData(c.layout, 13, telegram.span())) << c.longestSent;
    }
    // Doubled 0x10 count in the old layout: 114 of them need 230 bytes.
    Array tens;
    for (int i = 0; i < 114; ++i) tens.add(0x10);
    EXPECT_FALSE(lonMessageData(LonLayout::QorOld, 13, tens.span()));
    // With two removed, 112 remain: 224 doubled bytes plus length and check make 226, which fits
    // within 228.
    tens.removeAt(0);
    tens.removeAt(0);
    EXPECT_TRUE(lonMessageData(LonLayout::QorOld, 13, tens.span()));
}

// Types 0 to 3 pass through unchanged and values outside that range, negative ones included, fall
// back to 2. The connect flag overrides the type and gives 0, as the rows with 3 and 7 show.
TEST(LonMessages, ServiceType) {
    struct Case {
        int tlgType;
        bool connect;
        int expected;
    } const cases[] = {{0, false, 0}, {1, false, 1}, {2, false, 2}, {3, false, 3}, {4, false, 2},
                       {7, false, 2}, {-1, false, 2}, {3, true, 0}, {7, true, 0}};
    for (const auto& c : cases) EXPECT_EQ(lonServiceType(c.tlgType, c.connect), c.expected) << c.tlgType;
}

// Converting and judging are separate steps. Three bytes or six zeros still come back as bytes but
// are not usable as an id, while seven bytes already convert to an empty array. Spaces and letter
// case in the text do not matter.
TEST(LonMessages, LonIdOfText) {
    struct Case {
        const char* text;
        const char* id;
        bool usable;
    } const cases[] = {
        {" 01 02 03 04 05 06", " 01 02 03 04 05 06", true},
        {"0a0B0c0D0e0F", " 0A 0B 0C 0D 0E 0F", true},
        {" 00 00 00 00 00 00", " 00 00 00 00 00 00", false},
        {" 01 02 03", " 01 02 03", false},
        {"", "", false},
        {" 01 02 03 04 05 06 07", "", false},
    };
    for (const auto& c : cases) {
        const Array id = lonIdOfText(c.text);
        EXPECT_EQ(hexOf(id), c.id) << c.text;
        EXPECT_EQ(isUsableLonId(id), c.usable) << c.text;
    }
}

struct ReceiveCase {
    const char* name;
    std::uint8_t code;
    std::string data;
    LonReceipt::Kind kind;
    std::string telegram;
};

// Appends the CRC to the telegram text, low byte first. With overStuffed the CRC comes from a
// fixed doubled array, so that flag gives a matching check only for the telegram 20 10 00 01;
// another telegram needs its own doubled bytes here.
std::string withCrc(const std::string& telegramHex, bool overStuffed) {
    const Array t = bytesOf(telegramHex);
    Array over = t;
    if (overStuffed) over = bytesOf(" 20 10 10 00 01");
    const std::uint16_t crc = crc15Can(over.data(), over.size());
    return telegramHex + hexByteText(crc & 0xFF) + hexByteText(crc >> 8);
}

// The message code picks the path: 0x10 is read as EQor, 0x33 is ignored before its length
// matters, and 0x01 and 0x0D are read as Qor. A Qor check is tried over the bytes as received,
// then with 0x10 doubled. For 00 10 00 45 01 the plain XOR is 54 and the doubled one 44, so a
// check of 44 passes on the second try. If the bytes arrive already doubled, the first try matches
// and the pairs are reduced afterwards.
TEST(LonMessages, DecodeOfReceivedMessages) {
    using K = LonReceipt::Kind;
    const std::string eqor = " 20 10 00 01";
    const ReceiveCase cases[] = {
        {"EQor, CRC over the stuffed bytes", 0x10, withCrc(eqor, true), K::Eqor, eqor},
        {"EQor, CRC only over the plain bytes", 0x10, withCrc(eqor, false), K::Eqor, eqor},
        {"EQor, no CRC matches", 0x10, eqor + " 00 00", K::BadCheck, ""},
        {"EQor, two bytes: no telegram before the CRC", 0x10, " 01 02", K::TooShort, ""},
        {"EQor, empty", 0x10, "", K::TooShort, ""},
        {"0x33 is not for the gateway", 0x33, " 01 02 03", K::Ignored, ""},
        {"0x33 even empty", 0x33, "", K::Ignored, ""},
        {"Qor, XOR over the bytes as received", 0x01, " 00 05 03 51 04 53", K::Qor, " 00 05 03 51 04"},
        {"Qor received doubled: doubled 0x10 reduced", 0x01, " 00 10 10 00 45 01 44", K::Qor, " 00 10 00 45 01"},
        {"Qor, XOR only over the bytes with 0x10 doubled", 0x0D, " 00 10 00 45 01 44", K::Qor, " 00 10 00 45 01"},
        {"Qor, XOR matches neither", 0x01, " 00 05 03 51 04 58", K::BadCheck, ""},
        {"Qor, one byte: only a check", 0x01, " 57", K::TooShort, ""},
        {"Qor, empty", 0x01, "", K::TooShort, ""},
    };
    for (const auto& c : cases) {
        const Array data = bytesOf(c.data);
        const LonReceipt r = decodeExplicitMessage(c.code, data.span());
        EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(c.kind)) << c.name;
        // The telegram must also be empty for the rejected kinds, so no unchecked bytes reach a
        // caller.
        EXPECT_EQ(hexOf(r.telegram), c.telegram) << c.name;
    }
}

TEST(LonMessages, BadCheckReportsComputedAndReceived) {
    const Array eqor = bytesOf(" 20 10 00 01 34 12");
    const LonReceipt e = decodeExplicitMessage(0x10, eqor.span());
    const Array stuffed = bytesOf(" 20 10 10 00 01");
    // The CRC arrives low byte first, so 34 12 reads as 0x1234. The computed value reported is the
    // one over the doubled bytes.
    EXPECT_EQ(e.received, 0x1234u);
    EXPECT_EQ(e.computed, crc15Can(stuffed.data(), stuffed.size()));

    const Array qor = bytesOf(" 00 10 00 45 01 99");
    const LonReceipt q = decodeExplicitMessage(0x01, qor.span());
    EXPECT_EQ(q.received, 0x99u);
    EXPECT_EQ(q.computed, 0x44u);  // the last one tried: over the doubled bytes
}

// Five fixed bytes, 00 00 00 53 01, go before the 14-byte record, giving 19 in all. A record of 13
// bytes or none yields no telegram rather than a padded one.
TEST(LonMessages, ServicePinTelegram) {
    const Array record = bytesOf(" 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E");
    const auto t = servicePinTelegram(record.span());
    ASSERT_TRUE(t);
    EXPECT_EQ(hexOf(*t), " 00 00 00 53 01 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E");
    EXPECT_EQ(t->size(), kServicePinTelegramLength);
    const Array shortRecord = bytesOf(" 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D");
    EXPECT_FALSE(servicePinTelegram(shortRecord.span()));
    EXPECT_FALSE(servicePinTelegram({}));
}

TEST(ServiceItem, LinesAndBytes) {
    ServiceItem item;
    item.addressNumber = 7;
    item.nodeAddressText = " 01 02";
    // The first byte of the row text, 01, is dropped and the rest is kept exactly as typed. Only
    // itemDataBytes normalises it, reading the single digit 1 as 01 and ff as FF.
    item.setDataFromRow(" 01 0A 1 ff");
    EXPECT_EQ(item.dataText, " 0A 1 ff");
    EXPECT_EQ(hexOf(item.itemDataBytes()), " 0A 01 FF");
    EXPECT_EQ(hexOf(item.nodeAddressBytes()), " 01 02");
    EXPECT_EQ(item.nvLine(), "An :00007  01 02:xxxxx  Tlg:NV_xxx               " + item.dataText);

    // The result starts with 08 for an ACK, and bytes added later follow it.
    item.setResultAck();
    item.result.add(0x05);
    EXPECT_EQ(item.resultLine(), "An :00007  01 02:xxxxx  Tlg:ACK" + std::string(18, ' ') + " 08 05");
    // Setting NACK replaces the whole result: the 05 added before is gone and only 09 is left.
    item.setResultNack();
    EXPECT_EQ(item.resultLine(), "An :00007  01 02:xxxxx  Tlg:NACK" + std::string(18, ' ') + " 09");

    // Runs of spaces and spaces at either end separate nothing extra, so no zero bytes appear
    // between the values.
    EXPECT_EQ(hexOf(serviceTextBytes("   0A    1 ff  ")), " 0A 01 FF");
    EXPECT_TRUE(serviceTextBytes("").empty());
}

}  // namespace
}  // namespace quelnet
