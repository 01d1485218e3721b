/*
 * Pins down the byte layout, accessors, setters, log texts and password masking of three telegram
 * classes that share the base CTelegram. Telegrams are built from hex text, a type character or
 * raw bytes, then read or changed and compared as hex text with expected strings. Tables run one
 * operation over one sample per protocol through the base reference, so differences between
 * protocols stand side by side. The decode texts also depend on the global setting
 * Debug/TlgDecodeType, which the fixture sets before a test and clears after it; tests that need
 * another style change it before they decode.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/settings.h"
#include "telegram/eqor_telegram.h"
#include "telegram/hex_text.h"
#include "telegram/qor_telegram.h"
#include "telegram/wum_telegram.h"

namespace quelnet {
namespace {

// The hex form puts a space before each byte, so two bytes 01 00 become " 01 00". Expected strings
// therefore start with a space, and an empty array gives an empty string.
std::string hexOf(const Array& a) { return toHexText(a.span()); }
// Turns numeric results into text so that numbers, hex strings and booleans fit the same table
// column.
std::string num(int v) { return std::to_string(v); }

class TelegramTest : public ::testing::Test {
protected:
    // Starts each test from the plain hex style, so a result never hangs on a style chosen by an
    // earlier test.
    void SetUp() override { setSetting("Debug", "TlgDecodeType", "LONG"); }
    // Settings live outside the fixture object and would otherwise leak into whatever test runs
    // next in the process.
    void TearDown() override { clearSettings(); }
    // May be called again between two decodes of the same telegram object. The tests rely on the
    // style being looked up when the text is made, not when the telegram is built.
    static void decodeType(const char* value) { setSetting("Debug", "TlgDecodeType", value); }
};

// ---- construction ----

TEST_F(TelegramTest, TypeConstructorsAndFactoryCallingOrder) {
    // The one-character constructors fill a whole header with defaults. Qor gets GK 01, while EQor
    // leaves GK and DN at 00.
    EXPECT_EQ(QorTelegram('E').hexText(), " 00 00 00 45 01");
    EXPECT_EQ(EQorTelegram('E').hexText(), " 00 00 00 00 00 00 00 00 00 45 00 00");
    // For Wum the character becomes the KEY in byte 4, and the GROUP in byte 3 defaults to 51,
    // which is 'Q'.
    EXPECT_EQ(WumTelegram('E').hexText(), " 00 00 00 51 45");
    // This factory also appends eight zero data bytes, giving 13 bytes instead of the bare
    // five-byte header.
    EXPECT_EQ(WumTelegram::withGroupAndKey('Q', 0x31).hexText(), " 00 00 00 51 31 00 00 00 00 00 00 00 00");
    EXPECT_EQ(WumTelegram('E').getType(), 0x45);
    EXPECT_EQ(WumTelegram('E').getGroup(), 0x51);

    QorTelegram qor('E');
    // The address goes in as given, without reversal: 00 05 lands in bytes 0 and 1. Compare the
    // EQor address below, which passes through uidBytes first.
    qor.setAddress(Array{0x00, 0x05});
    EXPECT_TRUE(qor.setFC(7));
    EXPECT_TRUE(qor.setGK(1));
    EXPECT_TRUE(qor.setDN(3));  // nothing to set for Qor
    qor.setDataText(" 01 02");
    EXPECT_EQ(qor.hexText(), " 00 05 07 45 01 01 02");
    // Setting data on a telegram that has only a header appends the bytes behind it, and the
    // constructor's defaults, including GK 01, stay in place.
    QorTelegram fresh('E');
    fresh.setDataText(" 01 02");
    EXPECT_EQ(fresh.hexText(), " 00 00 00 45 01 01 02");

    EQorTelegram eqor('E');
    // Both UID helpers turn the written order round: 11 22 33 44 is stored as 44 33 22 11, and the
    // source 00 00 00 01 as 01 00 00 00.
    eqor.setAddress(uidBytes(" 11 22 33 44"));
    eqor.setSource(pcUidBytes(" 00 00 00 01"));
    EXPECT_TRUE(eqor.setFC(0));
    EXPECT_TRUE(eqor.setGK(1));
    EXPECT_TRUE(eqor.setDN(1));
    eqor.setDataText(" 02 01");
    EXPECT_EQ(eqor.hexText(), " 44 33 22 11 01 00 00 00 00 45 01 01 02 01");

    EXPECT_EQ(QorTelegram(std::string_view(" 00 05 00 45 01")).hexText(), " 00 05 00 45 01");
    const std::uint8_t raw[] = {1, 2, 3};
    // Raw bytes are taken as they are, even when there are fewer than the five header bytes;
    // nothing is padded. Accessors and setters must therefore cope with telegrams that end inside
    // the header.
    EXPECT_EQ(WumTelegram(raw, 3).hexText(), " 01 02 03");
}

TEST_F(TelegramTest, PcUidText) {
    EXPECT_EQ(hexOf(pcUidBytes(" 12 34 56 78")), " 78 56 34 12");
    EXPECT_EQ(hexOf(pcUidBytes(" 00 00 00 01")), " 01 00 00 00");
    // The result always has four bytes. A short text fills them from the back: 12 goes to index 3,
    // 34 to index 2, and the unused front stays 00.
    EXPECT_EQ(hexOf(pcUidBytes(" 12 34")), " 00 00 34 12");
    EXPECT_EQ(hexOf(pcUidBytes("")), " 00 00 00 00");
}

// ---- accessors: one sample information telegram per protocol ----

struct Samples {
    // All three samples carry the same ten data bytes, 00 00 06 00 C0 A8 01 0A 05 06, behind
    // headers of 5, 12 and 5 bytes. Data accessors should thus agree, and a difference points at
    // the header handling. Data byte 2 holds the information kind, 6, and data bytes 4 to 7 hold
    // the IP address 192.168.1.10.
    QorTelegram qor{std::string_view(" 01 00 07 5A 01 00 00 06 00 C0 A8 01 0A 05 06")};
    EQorTelegram eqor{std::string_view(" 11 22 33 44 01 00 00 00 07 5A 01 03 00 00 06 00 C0 A8 01 0A 05 06")};
    WumTelegram wum{std::string_view(" 02 01 0A 5A 45 00 00 06 00 C0 A8 01 0A 05 06")};
};

// One accessor call with its expected result per protocol, as text.
struct AccessorRow {
    const char* operation;
    // A std::function rather than a plain function pointer, because the boolean rows capture the
    // helper b and a capturing lambda does not convert to a pointer.
    std::function<std::string(const CTelegram&)> op;
    std::string qor, eqor, wum;
};

// Some values are not plain reads of a byte. addressNumber joins two bytes high byte first and
// adds one: EQor 11 22 gives 17*256+34+1 = 4387. Wum uses its destination byte twice, so 02 gives
// 2*256+2+1 = 515. Accessors without a matching header field return fixed values, such as -1 for
// getFC on Wum. Ranges that overrun the data give an empty text, not a shortened one:
// dataHexRange(9,2) is empty although byte 9 exists.
TEST_F(TelegramTest, AccessorsPerProtocol) {
    const Samples s;
    const auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    // Wum answers getType with its KEY (45 is 69), yet isType accepts either GROUP or KEY, so both
    // 'Z' and 'E' match its sample. tailWord is 01 0A read high byte first, 1*256+10 = 266, and
    // not the final pair 05 06.
    const AccessorRow rows[] = {
        {"getGroup", [](const CTelegram& t) { return num(t.getGroup()); }, "-1", "-1", "90"},
        {"getKey", [](const CTelegram& t) { return num(t.getKey()); }, "-1", "-1", "69"},
        {"getFC", [](const CTelegram& t) { return num(t.getFC()); }, "7", "7", "-1"},
        {"getType", [](const CTelegram& t) { return num(t.getType()); }, "90", "90", "69"},
        {"getGK", [](const CTelegram& t) { return num(t.getGK()); }, "1", "1", "49"},
        {"getDN", [](const CTelegram& t) { return num(t.getDN()); }, "0", "3", "255"},
        {"addressText", [](const CTelegram& t) { return t.addressText(); }, " 01 00", " 11 22 33 44", " 02"},
        {"addressPrefix", [](const CTelegram& t) { return hexOf(t.addressPrefix()); }, " 01 00", " 11 22", " 02 01"},
        {"addressHex", [](const CTelegram& t) { return t.addressHex(); }, " 01 00", " 11 22 33 44", " 02"},
        {"addressNumber", [](const CTelegram& t) { return num(t.addressNumber()); }, "257", "4387", "515"},
        {"addressNumberText", [](const CTelegram& t) { return t.addressNumberText(); }, "00257", "04387", "00515"},
        {"sourceHex", [](const CTelegram& t) { return t.sourceHex(); }, "", " 01 00 00 00", " 01"},
        {"sourceBytes", [](const CTelegram& t) { return hexOf(t.sourceBytes()); }, " 01 00", " 01 00 00 00", " 01"},
        {"destinationBytes", [](const CTelegram& t) { return hexOf(t.destinationBytes()); }, " 01 00", " 11 22 33 44",
         " 02"},
        {"sourceTextReversed", [](const CTelegram& t) { return t.sourceTextReversed(); }, "", " 00 00 00 01",
         " 06 00 00 45"},
        {"sourceTextBytesReversed", [](const CTelegram& t) { return t.sourceTextBytesReversed(); }, "", " 00 00 00 01",
         ""},
        {"destinationTextReversed", [](const CTelegram& t) { return t.destinationTextReversed(); }, "", " 44 33 22 11",
         " 01"},
        {"fcText", [](const CTelegram& t) { return t.fcText(); }, " 07", " 07", ""},
        {"typeText", [](const CTelegram& t) { return t.typeText(); }, " 5A", " 5A", ""},
        {"gkText", [](const CTelegram& t) { return t.gkText(); }, " 01", " 01", " 31"},
        {"dnText", [](const CTelegram& t) { return t.dnText(); }, "", " 03", ""},
        {"infoKind", [](const CTelegram& t) { return num(t.infoKind()); }, "6", "6", "6"},
        {"infoIpText", [](const CTelegram& t) { return t.infoIpText(); }, "192.168.1.10", "192.168.1.10",
         "192.168.1.10"},
        {"infoSixBytesText", [](const CTelegram& t) { return t.infoSixBytesText(); }, " C0 A8 01 0A 05 06",
         " C0 A8 01 0A 05 06", " C0 A8 01 0A 05 06"},
        {"infoDecimalText", [](const CTelegram& t) { return t.infoDecimalText(); }, " 192 168 01 10 05",
         " 192 168 01 10 05", " 192 168 01 10 05"},
        {"infoRestText", [](const CTelegram& t) { return t.infoRestText(); }, " C0 A8 01 0A 05 06",
         " C0 A8 01 0A 05 06", " C0 A8 01 0A 05 06"},
        {"infoSixBytes", [](const CTelegram& t) { return hexOf(t.infoSixBytes()); }, " C0 A8 01 0A 05 06",
         " C0 A8 01 0A 05 06", " C0 A8 01 0A 05 06"},
        {"dataHexText", [](const CTelegram& t) { return t.dataHexText(); }, " 00 00 06 00 C0 A8 01 0A 05 06",
         " 00 00 06 00 C0 A8 01 0A 05 06", " 00 00 06 00 C0 A8 01 0A 05 06"},
        {"dataHexRange(4,2)", [](const CTelegram& t) { return t.dataHexRange(4, 2); }, " C0 A8", " C0 A8", " C0 A8"},
        {"dataHexRange(9,1)", [](const CTelegram& t) { return t.dataHexRange(9, 1); }, " 06", " 06", " 06"},
        {"dataHexRange(9,2)", [](const CTelegram& t) { return t.dataHexRange(9, 2); }, "", "", ""},
        {"dataHexRange(-1,1)", [](const CTelegram& t) { return t.dataHexRange(-1, 1); }, "", "", ""},
        {"dataHeadText", [](const CTelegram& t) { return t.dataHeadText(); }, " 00 00", " 00 00", " 00 00"},
        {"dataByte(4)", [](const CTelegram& t) { return num(t.dataByte(4)); }, "192", "192", "192"},
        {"dataByte(10)", [](const CTelegram& t) { return num(t.dataByteAt(10)); }, "0", "0", "0"},
        {"byteAt(0)", [](const CTelegram& t) { return num(t.byteAt(0)); }, "1", "17", "2"},
        {"byteAt(99)", [](const CTelegram& t) { return num(t.byteAt(99)); }, "0", "0", "0"},
        {"size", [](const CTelegram& t) { return num(t.size()); }, "15", "22", "15"},
        {"dataLength", [](const CTelegram& t) { return num(t.dataLength()); }, "10", "10", "10"},
        {"tailWord", [](const CTelegram& t) { return num(t.tailWord()); }, "266", "266", "266"},
        {"hasDataByte(9)", [&](const CTelegram& t) { return b(t.hasDataByte(9)); }, "true", "true", "true"},
        {"hasDataByte(10)", [&](const CTelegram& t) { return b(t.hasDataByte(10)); }, "false", "false", "false"},
        {"hasType", [&](const CTelegram& t) { return b(t.hasType()); }, "true", "true", "true"},
        {"isType('Z')", [&](const CTelegram& t) { return b(t.isType('Z')); }, "true", "true", "true"},
        {"isType('E')", [&](const CTelegram& t) { return b(t.isType('E')); }, "false", "false", "true"},
        {"isFirstData(0)", [&](const CTelegram& t) { return b(t.isFirstData(0)); }, "true", "false", "false"},
        {"isTypeVWithGKZero", [&](const CTelegram& t) { return b(t.isTypeVWithGKZero()); }, "false", "false", "false"},
        {"isDataZero", [&](const CTelegram& t) { return b(t.isDataZero()); }, "false", "false", "false"},
        {"isConfigAnswer3", [&](const CTelegram& t) { return b(t.isConfigAnswer3()); }, "false", "false", "false"},
        {"dataEquals(data)", [&](const CTelegram& t) { return b(t.dataEquals(t.dataBytes())); }, "true", "true", "true"},
        {"dataEquals({})", [&](const CTelegram& t) { return b(t.dataEquals(Array{})); }, "false", "false", "false"},
    };
    // The operation name is added to each message because all rows fail at the same source lines.
    for (const auto& r : rows) {
        EXPECT_EQ(r.op(s.qor), r.qor) << "Qor " << r.operation;
        EXPECT_EQ(r.op(s.eqor), r.eqor) << "EQor " << r.operation;
        EXPECT_EQ(r.op(s.wum), r.wum) << "Wum " << r.operation;
    }
    EXPECT_TRUE(s.eqor.isTypeZ());
    EXPECT_TRUE(s.wum.isGroupZ());
    EXPECT_EQ(s.wum.keyText(), " 45");
    EXPECT_EQ(s.wum.groupText(), " 5A");
    EXPECT_EQ(s.wum.lenText(), " 0A");
    EXPECT_EQ(s.wum.infoText(), "192.168.1.10");
}

// Reading from a telegram without a single byte must give defined defaults instead of touching
// memory that is not there. Which default applies depends on the accessor: 255 for type and FC, 0
// for data bytes, empty text for most hex forms.
TEST_F(TelegramTest, EmptyTelegram) {
    // The braces matter: with Array() in their place this line would declare a function instead of
    // an object.
    const QorTelegram qor(Array{});
    const EQorTelegram eqor(Array{});
    const WumTelegram wum(Array{});
    const CTelegram* all[] = {&qor, &eqor, &wum};
    for (const CTelegram* t : all) {
        // Adds the protocol number to any failure inside the loop, since the three objects share
        // the same checks.
        SCOPED_TRACE(static_cast<int>(t->protocol()));
        EXPECT_EQ(t->size(), 0);
        EXPECT_EQ(t->hexText(), "");
        EXPECT_EQ(t->getType(), 255);
        EXPECT_EQ(t->dataByte(0), 0);
        // The length is size minus header and is not clamped at zero, so a short telegram reports
        // a negative value. Callers must not use it as a size without checking it first.
        EXPECT_EQ(t->dataLength(), -t->headerSize());
        EXPECT_FALSE(t->hasDataByte(0));
        EXPECT_FALSE(t->hasType());
        EXPECT_FALSE(t->isType(0));
        EXPECT_EQ(t->tailWord(), 0);
        EXPECT_EQ(t->infoKind(), 0);
        EXPECT_EQ(t->infoIpText(), "");
        EXPECT_EQ(t->infoRestText(), "");
        EXPECT_EQ(t->dataHexText(), "");
        EXPECT_EQ(t->addressHex(), "");
        EXPECT_EQ(hexOf(t->addressPrefix()), "");
        EXPECT_EQ(t->firstDataByte(), 0);
        EXPECT_FALSE(t->dataEquals(Array{}));
    }
    EXPECT_EQ(eqor.dataLength(), -12);
    EXPECT_EQ(qor.dataLength(), -5);
    EXPECT_EQ(qor.getFC(), 255);
    EXPECT_EQ(eqor.getGK(), 255);
    // The GK of a Wum telegram is a constant, not a stored byte, so even an empty one reports
    // 0x31.
    EXPECT_EQ(wum.getGK(), 0x31);
    EXPECT_EQ(wum.getGroup(), 255);
    // addressText pads the missing Qor address with zeros, whereas addressHex in the loop above
    // returns an empty text for the same telegram.
    EXPECT_EQ(qor.addressText(), " 00 00");
    // A missing DN reads as 1, not as 255 like the other missing header bytes of EQor.
    EXPECT_EQ(eqor.getDN(), 1);
    EXPECT_FALSE(eqor.isTypeZ());
    EXPECT_FALSE(wum.isGroupZ());
}

// ---- setters and removals ----

struct MutationRow {
    const char* operation;
    std::function<void(CTelegram&)> op;
    // A column equal to the untouched sample records that the operation leaves that protocol
    // alone, as setFC, setGK and setDN do for Wum.
    const char *qor, *eqor, *wum;
};

// The same setter can work differently by protocol. setDataText(" FF") replaces all data in EQor
// and Wum, but in Qor it drops one byte from the front of the data and appends FF, keeping ten
// bytes. setDataBytes with one byte shifts in this way for all three. setFromText appends to Qor,
// overwrites the first bytes of EQor and replaces the whole Wum telegram.
TEST_F(TelegramTest, MutationsPerProtocol) {
    const MutationRow rows[] = {
        {"setAddress", [](CTelegram& t) { t.setAddress(Array{0xAA, 0xBB}); },
         " AA BB 07 5A 01 00 00 06 00 C0 A8 01 0A 05 06",
         " AA BB 33 44 01 00 00 00 07 5A 01 03 00 00 06 00 C0 A8 01 0A 05 06",
         " AA BB 0A 5A 45 00 00 06 00 C0 A8 01 0A 05 06"},
        {"setFC", [](CTelegram& t) { t.setFC(9); }, " 01 00 09 5A 01 00 00 06 00 C0 A8 01 0A 05 06",
         " 11 22 33 44 01 00 00 00 09 5A 01 03 00 00 06 00 C0 A8 01 0A 05 06",
         " 02 01 0A 5A 45 00 00 06 00 C0 A8 01 0A 05 06"},
        {"setFCNext(255)", [](CTelegram& t) { t.setFCNext(255); }, " 01 00 00 5A 01 00 00 06 00 C0 A8 01 0A 05 06",
         " 11 22 33 44 01 00 00 00 00 5A 01 03 00 00 06 00 C0 A8 01 0A 05 06",
         " 02 01 0A 5A 45 00 00 06 00 C0 A8 01 0A 05 06"},
        {"setGK", [](CTelegram& t) { t.setGK(0); }, " 01 00 07 5A 00 00 00 06 00 C0 A8 01 0A 05 06",
         " 11 22 33 44 01 00 00 00 07 5A 00 03 00 00 06 00 C0 A8 01 0A 05 06",
         " 02 01 0A 5A 45 00 00 06 00 C0 A8 01 0A 05 06"},
        {"setDN", [](CTelegram& t) { t.setDN(5); }, " 01 00 07 5A 01 00 00 06 00 C0 A8 01 0A 05 06",
         " 11 22 33 44 01 00 00 00 07 5A 01 05 00 00 06 00 C0 A8 01 0A 05 06",
         " 02 01 0A 5A 45 00 00 06 00 C0 A8 01 0A 05 06"},
        {"setSource", [](CTelegram& t) { t.setSource(Array{0xEE}); }, " 01 00 07 5A 01 00 00 06 00 C0 A8 01 0A 05 06",
         " 11 22 33 44 EE 00 00 00 07 5A 01 03 00 00 06 00 C0 A8 01 0A 05 06",
         " 02 EE 0A 5A 45 00 00 06 00 C0 A8 01 0A 05 06"},
        {"setDataBytes", [](CTelegram& t) { t.setDataBytes(Array{0xFF}); },
         " 01 00 07 5A 01 00 06 00 C0 A8 01 0A 05 06 FF",
         " 11 22 33 44 01 00 00 00 07 5A 01 03 00 06 00 C0 A8 01 0A 05 06 FF",
         " 02 01 0A 5A 45 00 06 00 C0 A8 01 0A 05 06 FF"},
        {"setDataText", [](CTelegram& t) { t.setDataText(" FF"); }, " 01 00 07 5A 01 00 06 00 C0 A8 01 0A 05 06 FF",
         " 11 22 33 44 01 00 00 00 07 5A 01 03 FF", " 02 01 0A 5A 45 FF"},
        {"setFromText", [](CTelegram& t) { t.setFromText(" AB CD"); },
         " 01 00 07 5A 01 00 00 06 00 C0 A8 01 0A 05 06 AB CD",
         " AB CD 33 44 01 00 00 00 07 5A 01 03 00 00 06 00 C0 A8 01 0A 05 06", " AB CD"},
        {"appendBytes", [](CTelegram& t) { t.appendBytes(Array{0x01}); },
         " 01 00 07 5A 01 00 00 06 00 C0 A8 01 0A 05 06 01",
         " 11 22 33 44 01 00 00 00 07 5A 01 03 00 00 06 00 C0 A8 01 0A 05 06 01",
         " 02 01 0A 5A 45 00 00 06 00 C0 A8 01 0A 05 06 01"},
        {"removeInfoMarker", [](CTelegram& t) { t.removeInfoMarker(); }, " 01 00 07 5A 01 00 00 00 C0 A8 01 0A 05 06",
         " 11 22 33 44 01 00 00 00 07 5A 01 03 00 00 06 00 C0 A8 01 05 06",
         " 02 01 0A 5A 45 00 00 06 00 C0 A8 01 0A 05 06"},
        {"removeByteAfterAddress", [](CTelegram& t) { t.removeByteAfterAddress(); },
         " 01 00 07 5A 01 00 00 00 C0 A8 01 0A 05 06",
         " 11 22 44 01 00 00 00 07 5A 01 03 00 00 06 00 C0 A8 01 0A 05 06",
         " 02 01 5A 45 00 00 06 00 C0 A8 01 0A 05 06"},
    };
    for (const auto& r : rows) {
        // Built anew for each row, because the operations change the samples and a later row would
        // otherwise start from the result of an earlier one.
        Samples s;
        r.op(s.qor);
        r.op(s.eqor);
        r.op(s.wum);
        EXPECT_EQ(s.qor.hexText(), r.qor) << "Qor " << r.operation;
        EXPECT_EQ(s.eqor.hexText(), r.eqor) << "EQor " << r.operation;
        EXPECT_EQ(s.wum.hexText(), r.wum) << "Wum " << r.operation;
    }
}

TEST_F(TelegramTest, FrameCounterWrapsAndShortTelegramsAreNeverWrittenPast) {
    struct Case {
        int n;
        int fc;
    };
    // setFCNext stores the number after the one passed in, and 255 or more starts again at 0. So 7
    // gives 8, 255 and 300 give 0, and -1 also ends at 0.
    for (const auto& c : {Case{255, 0}, Case{300, 0}, Case{7, 8}, Case{0, 1}, Case{-1, 0}}) {
        QorTelegram t('E');
        t.setFCNext(c.n);
        EXPECT_EQ(t.getFC(), c.fc) << c.n;
    }

    // Each of these ends before the bytes that the setters below want to write, so every write
    // must be refused.
    QorTelegram qor(std::string_view(" 00 05"));
    EQorTelegram eqor(std::string_view(" 01 02 03"));
    WumTelegram wum(std::string_view(" 01"));
    // Refused setters report on standard output. Capturing has to begin before the first call and
    // end before the text is searched.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(qor.setFC(1));
    EXPECT_FALSE(qor.setGK(1));
    qor.setFCNext(3);
    EXPECT_FALSE(eqor.setFC(1));
    EXPECT_FALSE(eqor.setGK(1));
    EXPECT_FALSE(eqor.setDN(1));
    EXPECT_FALSE(wum.setGroup('Z'));
    EXPECT_FALSE(wum.setLenFromData());
    const std::string out = testing::internal::GetCapturedStdout();
    // A refused call must leave length and content as they were; it may not grow the telegram to
    // make room.
    EXPECT_EQ(qor.hexText(), " 00 05");
    EXPECT_EQ(eqor.hexText(), " 01 02 03");
    EXPECT_EQ(wum.hexText(), " 01");
    EXPECT_NE(out.find("Error: QorTelegram::setFC on a telegram of 2 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: EQorTelegram::setDN on a telegram of 3 bytes"), std::string::npos) << out;

    WumTelegram lenTest(std::string_view(" 01 00 00 51 45 AA BB"));
    // The length byte counts only what follows the five-byte header: seven bytes in all give 02 in
    // byte 2.
    EXPECT_TRUE(lenTest.setLenFromData());
    EXPECT_TRUE(lenTest.setGroup('Z'));
    EXPECT_EQ(lenTest.hexText(), " 01 00 02 5A 45 AA BB");
}

// ---- tests and information telegrams, edge cases ----

TEST_F(TelegramTest, DataZeroAndTypeTests) {
    EXPECT_TRUE(QorTelegram('E').isDataZero());    // no data
    EXPECT_FALSE(EQorTelegram('E').isDataZero());  // needs at least one byte
    EXPECT_TRUE(WumTelegram('E').isDataZero());
    EXPECT_TRUE(QorTelegram(std::string_view(" 00 00 00 45 01 00 00")).isDataZero());
    EXPECT_TRUE(EQorTelegram(std::string_view(" 00 00 00 00 00 00 00 00 00 45 00 00 00")).isDataZero());
    // information telegram: the information header is left out
    EXPECT_TRUE(QorTelegram(std::string_view(" 00 00 00 5A 01 01 02 03 04 00 00")).isDataZero());
    // The four information header bytes are skipped here too, which leaves nothing to test, and
    // EQor does not count an empty rest as zero.
    EXPECT_FALSE(EQorTelegram(std::string_view(" 00 00 00 00 00 00 00 00 00 5A 00 00 01 02 03 04")).isDataZero());

    // A stored DN of 00 is reported as 1, the same as a missing one; other values such as 05 come
    // back unchanged.
    EXPECT_EQ(EQorTelegram(std::string_view(" 00 00 00 00 00 00 00 00 00 45 00 00")).getDN(), 1);
    EXPECT_EQ(EQorTelegram(std::string_view(" 00 00 00 00 00 00 00 00 00 45 00 05")).getDN(), 5);

    // Type 56 with GK 00 is not enough; at least one data byte must follow, as the next line shows
    // by leaving it out.
    EXPECT_TRUE(QorTelegram(std::string_view(" 00 01 00 56 00 01")).isTypeVWithGKZero());
    EXPECT_FALSE(QorTelegram(std::string_view(" 00 01 00 56 00")).isTypeVWithGKZero());
    EXPECT_TRUE(EQorTelegram(std::string_view(" 00 00 00 00 00 00 00 00 00 56 00 00 01")).isTypeVWithGKZero());
    EXPECT_FALSE(EQorTelegram(std::string_view(" 00 00 00 00 00 00 00 00 00 56 00 00")).isTypeVWithGKZero());
    // Needs type 4E and the value 3 in the second data byte. A different value or a telegram that
    // ends after the first data byte gives false.
    EXPECT_TRUE(EQorTelegram(std::string_view(" 00 00 00 00 00 00 00 00 00 4E 00 00 00 03")).isConfigAnswer3());
    EXPECT_FALSE(EQorTelegram(std::string_view(" 00 00 00 00 00 00 00 00 00 4E 00 00 00 02")).isConfigAnswer3());
    EXPECT_FALSE(EQorTelegram(std::string_view(" 00 00 00 00 00 00 00 00 00 4E 00 00 00")).isConfigAnswer3());
    EXPECT_TRUE(WumTelegram(std::string_view(" 00 00 00 5A")).isType('Z'));  // GROUP, four bytes suffice
    EXPECT_FALSE(WumTelegram(std::string_view(" 00 00 00 5A")).isType('E'));
    EXPECT_TRUE(QorTelegram(std::string_view(" 00 00 00 45")).isType('E'));  // FT, four bytes suffice

    // The single destination byte supplies both halves of the number: 5*256 + 5 + 1 = 1286.
    EXPECT_EQ(WumTelegram(std::string_view(" 05 00 00 51 45")).addressNumber(), 1286);
    // The text form is filled with zeros to five digits; 01 00 gives 256 + 0 + 1 = 257.
    EXPECT_EQ(QorTelegram(std::string_view(" 01 00 00 45 01")).addressNumberText(), "00257");
}

TEST_F(TelegramTest, InformationTelegrams) {
    // IP 0.0.0.0 is no address
    EXPECT_EQ(QorTelegram(std::string_view(" 00 00 00 5A 01 00 00 06 00 00 00 00 00")).infoIpText(), "");
    // too short for the four address bytes
    EXPECT_EQ(QorTelegram(std::string_view(" 00 00 00 5A 01 00 00 06 00 C0 A8 01")).infoIpText(), "");
    // not an information telegram: kind 0; Qor still prints bytes from data byte 4
    const QorTelegram plain(std::string_view(" 00 00 00 45 01 00 00 06 00 01 02 03 04 05 06"));
    EXPECT_EQ(plain.infoKind(), 0);
    EXPECT_EQ(plain.infoSixBytesText(), " 01 02 03 04 05 06");
    // Without the information type the byte form starts at data byte 0, while the text form above
    // starts at data byte 4. The two are not interchangeable for Qor.
    EXPECT_EQ(hexOf(plain.infoSixBytes()), " 00 00 06 00 01 02");
    const EQorTelegram eplain(std::string_view(" 00 00 00 00 00 00 00 00 00 45 00 00 00 00 06 00 01 02 03 04 05 06"));
    EXPECT_EQ(eplain.infoSixBytesText(), "");
    // Six data bytes are too few for Qor, while the seven in the next check are enough. Values
    // missing after that point are filled up as 00, so the text has five numbers.
    EXPECT_EQ(QorTelegram(std::string_view(" 00 00 00 5A 01 00 00 06 00 01 02")).infoDecimalText(), "");
    EXPECT_EQ(QorTelegram(std::string_view(" 00 00 00 5A 01 00 00 06 00 01 02 03")).infoDecimalText(),
              " 01 02 03 00 00");
    // For EQor the limit lies much earlier: ten bytes give no text, but eleven already give five
    // zeros, although the telegram has no data at all.
    EXPECT_EQ(EQorTelegram(std::string_view(" 00 00 00 00 00 00 00 00 00 5A")).infoDecimalText(), "");
    EXPECT_EQ(EQorTelegram(std::string_view(" 00 00 00 00 00 00 00 00 00 5A 00")).infoDecimalText(),
              " 00 00 00 00 00");

    // Wum: kind read for GROUP 'Z' and 'Q'; texts only for GROUP 'Z' and 'w'
    const WumTelegram six(std::string_view(" 02 01 0A 5A 45 00 00 05 00 01 02 03 04 05 06"));
    EXPECT_EQ(six.infoText(), " 01 02 03 04 05 06");
    const WumTelegram q(std::string_view(" 02 01 0A 51 45 00 00 06 00 C0 A8 01 0A 05 06"));
    EXPECT_EQ(q.infoKind(), 6);
    EXPECT_EQ(q.infoIpText(), "");
    EXPECT_EQ(q.infoText(), "");
    const WumTelegram w(std::string_view(" 02 01 0A 77 45 00 00 06 00 C0 A8 01 0A 05 06"));
    // infoIpText looks at the GROUP and not at the kind, so it still yields an address here.
    // infoText picks its form by kind and stays empty when that is 0.
    EXPECT_EQ(w.infoKind(), 0);
    EXPECT_EQ(w.infoIpText(), "192.168.1.10");
    EXPECT_EQ(w.infoText(), "");
}

TEST_F(TelegramTest, CopiesAndClones) {
    const Samples s;
    std::uint8_t buf[32] = {};
    // Returns the number of bytes copied, which is the telegram size and not the size of the
    // buffer.
    EXPECT_EQ(s.eqor.copyToCounted(buf), 22);
    EXPECT_EQ(toHexText(buf, 22), s.eqor.hexText());
    // One byte less than the 22 needed: the copy is refused rather than cut short, reported as
    // false here and as -1 by the counting form.
    EXPECT_FALSE(s.eqor.copyTo(std::span<std::uint8_t>(buf, 21)));
    EXPECT_EQ(s.eqor.copyToCounted(std::span<std::uint8_t>(buf, 21)), -1);
    EXPECT_TRUE(s.qor.copyTo(buf));
    // Cloning through the base keeps the concrete protocol, and the copy has its own bytes:
    // changing its source from 01 to EE must not show in the original.
    std::unique_ptr<CTelegram> copy = s.wum.clone();
    copy->setSource(Array{0xEE});
    EXPECT_EQ(copy->protocol(), Protocol::Wum);
    EXPECT_NE(copy->hexText(), s.wum.hexText());
}

// ---- decode texts ----

TEST_F(TelegramTest, DecodeTextsBySetting) {
    const QorTelegram qor(std::string_view(" 00 05 07 45 01 02 01"));
    const QorTelegram qorNoData(std::string_view(" 00 05 07 45 01"));
    const EQorTelegram eqor(std::string_view(" 01 00 00 00 02 00 00 00 07 45 01 03 AA"));
    const EQorTelegram eqorNoData(std::string_view(" 01 00 00 00 02 00 00 00 07 45 01 03"));
    const WumTelegram wum(std::string_view(" 01 00 00 51 45"));
    const WumTelegram wumData(std::string_view(" 01 00 02 51 45 02 01"));
    struct Case {
        const char* setting;
        // A reference, so the telegrams named in the table must outlive it; the locals above do.
        // Storing the abstract base by value would not be possible here.
        const CTelegram& t;
        std::string text;
    };
    const Case cases[] = {
        {"DECODE", qor, "  AN:00 05                         FC:07  FT:45  GK:01         DATA:02 01"},
        {"DECODE", qorNoData, "  AN:00 05                         FC:07  FT:45  GK:01         DATA:"},
        {"LONG", qor, "  00 05 07 45 01 02 01"},
        {"ALL", qor, "  00 05 07 45 01 02 01"},
        {"decode", qor, ""},
        {"Long", qor, ""},
        {"", qor, ""},
        {"DECODE", eqor, "  AN:01 00 00 00  VON:02 00 00 00  FC:07  FT:45  GK:01  DN:03  DATA:AA"},
        {"DECODE", eqorNoData, "  AN:01 00 00 00  VON:02 00 00 00  FC:07  FT:45  GK:01  DN:03  DATA:"},
        {"LONG", eqor, "  01 00 00 00 02 00 00 00 07 45 01 03 AA"},
        {"decode", eqor, ""},
        {"DECODE", wum, "  AN:01  VON:00  LEN: 00  GROUP: 51  KEY: 45  DATA:"},
        {"DECODE", wumData, "  AN:01  VON:00  LEN: 02  GROUP: 51  KEY: 45  DATA:02 01"},
        {"ALL", wum, "  01 00 00 51 45"},
        {"decode", wum, ""},
    };
    for (const auto& c : cases) {
        decodeType(c.setting);
        EXPECT_EQ(c.t.decodeText(), c.text) << c.setting << ":" << c.t.hexText();
    }
    decodeType("DECODE");
    EXPECT_EQ(qor.decodeTextParameters(), "");
    EXPECT_EQ(wum.decodeTextParameters(), "");
    // An EQor telegram without configuration content falls back to its normal decode text, while
    // Qor and Wum return an empty one.
    EXPECT_EQ(eqor.decodeTextParameters(), eqor.decodeText());  // not a configuration telegram
}

// Configuration telegram: outer header with FT 's', then byte 12, inner UID
// byte 1 (A1), MODE, inner UID bytes 2-3 (A2 A3), inner FC 05, inner FT,
// inner GK, inner data.
EQorTelegram configTelegram(int innerFt, int gk, const std::string& innerData, int mode = 0x01) {
    return EQorTelegram(" 01 00 00 00 02 00 00 00 07 73 01 01 00 A1" + hexByteText(mode) + " A2 A3 05" +
                        hexByteText(innerFt) + hexByteText(gk) + innerData);
}

// The header part that starts every DECODE text of a configTelegram. Being a char pointer, it can
// be joined to a std::string directly, but needs wrapping in std::string before a literal can be
// added.
constexpr const char* kOuter = "  AN:01 00 00 00  VON:02 00 00 00  FC:07  FT:73  GK:01  DN:01";

// The inner FT decides which bytes appear as AN, VON and DATA. Bytes at the end are left out of
// DATA: four for FT 3 and five for the other types in the table. For FT 3, eight inner bytes less
// four leave B1 B2 B3 D1, and the same three UID bytes also appear as VON. For FT 9 the fourth
// inner byte is printed as CMD, and CMD 01 shows AN from A1 A2 A3 where 02 shows B1 B2 B3.
TEST_F(TelegramTest, ConfigurationHeaderTexts) {
    decodeType("DECODE");
    struct Case {
        EQorTelegram t;
        std::string text;
    };
    const Case cases[] = {
        {configTelegram(3, 4, " B1 B2 B3 D1 E1 E2 E3 E4"),
         "  AN:00 00 00  VON:B1 B2 B3 MODE:01  FC:05  FT:03  GK:04  DATA:B1 B2 B3 D1"},
        {configTelegram(4, 4, " B1 B2 B3 D1 E1 E2 E3 E4 E5"),
         "  AN:00 00 00  VON:A1 A2 A3 MODE:01  FC:05  FT:04  GK:04  DATA:B1 B2 B3 D1"},
        {configTelegram(9, 2, " B1 B2 B3 01 C1 C2 C3 F1 F2 F3 F4 F5"),
         "  AN:A1 A2 A3  VON: MODE:01  FC:05  FT:09  GK:02  CMD:01  DATA:C1 C2 C3"},
        {configTelegram(9, 2, " B1 B2 B3 02 C1 C2 C3 F1 F2 F3 F4 F5"),
         "  AN:B1 B2 B3  VON: MODE:01  FC:05  FT:09  GK:02  CMD:02  DATA:C1 C2 C3"},
        {configTelegram(10, 2, " B1 B2 B3 C1 C2 F1 F2 F3 F4 F5"),
         "  AN:A1 A2 A3  VON:B1 B2 B3 MODE:01  FC:05  FT:0A  GK:02  DATA:C1 C2"},
        {configTelegram(11, 2, " B1 B2 B3 C1 F1 F2 F3 F4 F5"),
         "  AN:A1 A2 A3  VON:B1 B2 B3 MODE:01  FC:05  FT:0B  GK:02  DATA:C1"},
        {configTelegram(0x20, 2, " B1 B2 F1 F2 F3 F4 F5"),
         "  AN:00 00 00  VON:A1 A2 A3 MODE:01  FC:05  FT:20  GK:02  DATA:B1 B2"},
        // counts that run past the end give empty pieces
        {configTelegram(3, 4, ""), "  AN:00 00 00  VON: MODE:01  FC:05  FT:03  GK:04  DATA:"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.t.decodeText(), kOuter + c.text) << c.t.hexText();
    // The telegram stops after A1. Each piece is cut separately, so the labels all remain and only
    // the values that are present get printed.
    EXPECT_EQ(EQorTelegram(std::string_view(" 01 00 00 00 02 00 00 00 07 73 01 01 00 A1")).decodeText(),
              std::string(kOuter) + "  AN:00 00 00  VON:A1 MODE:  FC:  FT:  GK:  DATA:");
}

// For inner FT 9 the byte after the UID holds flags and the parameter number: 80 means write, 40
// answer, 20 ParaFehler, and the low five bits are the number. So 81 is parameter 1 being written
// and 42 is parameter 2 answered. The three value bytes follow with the lowest first: 33 22 11
// prints as 0x112233. The inner GK selects the set of names, so parameter 10 reads differently at
// GK 2 and GK 5.
TEST_F(TelegramTest, ParameterTexts) {
    decodeType("DECODE");
    struct Case {
        EQorTelegram t;
        std::string text;
    };
    const std::string uid = " B1 B2 B3";
    // Umlauts, double spaces and spellings are part of the expected output and are compared byte
    // for byte, so they have to change together with the code that builds the texts.
    const Case cases[] = {
        {configTelegram(3, 0x42, ""), "  Ping:  42"},
        {configTelegram(4, 2, ""), "ASErr "},
        {configTelegram(7, 0x2B, uid), "  Konfiguration extern beenden. GK=2b UID=b1b2b3"},
        {configTelegram(10, 2, ""), " ACK Positive Rückmeldung UID= a1a2a3"},
        {configTelegram(13, 2, " 03"), "  StartT2  Cancel "},
        {configTelegram(13, 2, " 02"), "  Cancel "},
        {configTelegram(0x30, 2, uid), ""},
        {configTelegram(9, 2, uid + " 81 05 00 00"), " Parameter 1=0x5 von b1b2b3   5: Auto. Wiederverrieg. write"},
        {configTelegram(9, 2, uid + " 42 01 00 00"), " Parameter 2=0x1 von b1b2b3  1: Absch. Nottaster answer"},
        {configTelegram(9, 2, uid + " 25 02 00 00"), " Parameter 5=0x2 von b1b2b3  2: Einfache Verzög. ParaFehler"},
        {configTelegram(9, 2, uid + " 07 03 00 00"), " Parameter 7=0x3 von b1b2b3   3: Timer1"},
        {configTelegram(9, 2, uid + " 08 03 00 00"), " Parameter 8=0x3 von b1b2b3    3: Timer2"},
        {configTelegram(9, 2, uid + " 0A 33 22 11"), " Parameter 10=0x112233 von b1b2b3  112233: UID LWQF2"},
        {configTelegram(9, 2, uid + " 10 33 22 11"), " Parameter 16=0x112233 von b1b2b3  112233: UID NT4"},
        {configTelegram(9, 2, uid + " 11 33 22 11"), " Parameter 17=0x112233 von b1b2b3  112233: UID Zentrale"},
        {configTelegram(9, 2, uid + " 12 33 22 11"), " Parameter 18=0x112233 von b1b2b3  112233: UID PHR1"},
        {configTelegram(9, 2, uid + " 17 31 0A 14"),
         " Parameter 23=0x140a31 von b1b2b3  AutoWv  T1=10s  T2=20s "},
        {configTelegram(9, 2, uid + " 18 05 13 08"), " Parameter 24=0x81305 von b1b2b3  PHR=13 LWX=Z12 LWQF=4"},
        {configTelegram(9, 2, uid + " 00 05 00 00"), " Parameter 0=0x5 von b1b2b3 "},
        {configTelegram(9, 5, uid + " 04 01 02 03"), " Parameter 4=0x30201 von b1b2b3 UID Zentrale"},
        {configTelegram(9, 5, uid + " 06 01 02 03"), " Parameter 6=0x30201 von b1b2b3 UID LWQF2"},
        {configTelegram(9, 5, uid + " 0A 00 03 02"), " Parameter 10=0x20300 von b1b2b3   020300: LWX=12 LWQF=2"},
        {configTelegram(9, 5, uid + " 16 01 02 03"), " Parameter 22=0x30201 von b1b2b3 "},  // not a password at GK 5
        // read request (MODE high nibble C): number only
        {configTelegram(9, 2, uid + " 81 05 00 00", 0xC1), " Parameter 1 "},
        // data part too short for the row: nothing
        {configTelegram(9, 2, uid + " 81 05"), ""},
        {configTelegram(7, 2, " B1"), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.t.decodeTextParameters(), kOuter + c.text) << c.t.hexText();
    // fewer than six data bytes: no parameter text
    EXPECT_EQ(EQorTelegram(std::string_view(" 01 00 00 00 02 00 00 00 07 73 01 01 00 A1 01 A2 A3")).decodeTextParameters(),
              kOuter);
}

// Passwords of configuration telegrams never reach a log text, in any
// decode style; the telegram's own bytes (queue rows) keep them.
TEST_F(TelegramTest, PasswordsAreMaskedInEveryLogForm) {
    const std::string uid = " B1 B2 B3";
    struct Case {
        const char* what;
        EQorTelegram t;
        std::string parameterText;
    };
    const Case cases[] = {
        {"parameter 22", configTelegram(9, 2, uid + " 96 12 34 56 F1 F2 F3 F4 F5"),
         " Parameter 22=0x****** von b1b2b3  ******: Passwort (wirteonly) write"},
        {"parameter 22 read", configTelegram(9, 2, uid + " 16 12 34 56 F1 F2 F3 F4 F5", 0xC1), " Parameter 22 "},
        {"central unit parameter 9", configTelegram(9, 5, uid + " 49 12 34 56 F1 F2 F3 F4 F5"),
         " Parameter 9=0x****** von b1b2b3   Passwort (wirteonly) answer"},
        {"start configuration", configTelegram(5, 4, uid + " 12 34 56 F1 F2 F3 F4 F5"),
         " Konfiguration extern starten pw=****** an GK=04 UID=b1b2b3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The unmasked form must still contain the value, or the searches below would pass without
        // proving anything.
        EXPECT_NE(c.t.hexText().find(" 12 34 56"), std::string::npos);
        EXPECT_NE(c.t.logHexText().find(" ** ** **"), std::string::npos);
        for (const char* style : {"DECODE", "LONG", "ALL"}) {
            decodeType(style);
            // Checks every text in every style, including the read request, whose parameter text
            // shows only the number while its hex form still carries the bytes.
            for (const std::string& text : {c.t.decodeText(), c.t.decodeTextParameters(), c.t.logHexText()}) {
                EXPECT_EQ(text.find("12 34 56"), std::string::npos) << style << ": " << text;
                // The value can also appear without spaces, either in byte order or, as in the
                // next check, reversed by the low-byte-first number format. Searching for the
                // spaced form alone would miss both.
                EXPECT_EQ(text.find("123456"), std::string::npos) << style << ": " << text;
                EXPECT_EQ(text.find("563412"), std::string::npos) << style << ": " << text;
            }
        }
        decodeType("DECODE");
        EXPECT_EQ(c.t.decodeTextParameters(), kOuter + c.parameterText);
    }
    decodeType("DECODE");
    EXPECT_EQ(cases[0].t.decodeText(),
              std::string(kOuter) + "  AN:B1 B2 B3  VON: MODE:01  FC:05  FT:09  GK:02  CMD:96  DATA:** ** **");
    EXPECT_EQ(cases[3].t.decodeText(),
              std::string(kOuter) + "  AN:  VON:B1 B2 B3 MODE:01  FC:05  FT:05  GK:04 DATA: ** ** **");
    decodeType("LONG");
    // Exactly the three value bytes are starred. The CMD byte 96 in front and the five bytes
    // behind stay readable, and the text keeps its length.
    EXPECT_EQ(cases[0].t.decodeText(),
              "  01 00 00 00 02 00 00 00 07 73 01 01 00 A1 01 A2 A3 05 09 02 B1 B2 B3 96 ** ** ** F1 F2 F3 F4 F5");
    // a parameter that is no password stays readable
    const EQorTelegram plain = configTelegram(9, 2, uid + " 81 12 34 56 F1 F2 F3 F4 F5");
    // Same value bytes, but CMD 81 selects parameter 1, so nothing may be starred. This guards
    // against masking by content or by position alone.
    EXPECT_EQ(plain.logHexText(), plain.hexText());
}

}  // namespace
}  // namespace quelnet
