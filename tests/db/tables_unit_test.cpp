// The pure parts of the status tables: cutting HBQ module data into items and
// deriving the alarm of a main status telegram.
#include <gtest/gtest.h>

#include "db/alarm_derivation.h"
#include "db/hbq_items.h"
#include "telegram/eqor_telegram.h"
#include "telegram/hex_text.h"
#include "telegram/qor_telegram.h"

namespace quelnet {
namespace {

// Walks the whole byte range in order and expects one size per range. From the split cases below,
// a size of 0 means that no module length is known, so the data is not cut any further.
TEST(HbqItems, ModuleSizeByBusAddress) {
    struct Range {
        int first, last, size;
    };
    const Range ranges[] = {{0, 3, 0},    {4, 7, 2},     {8, 11, 0},    {12, 15, 2},   {16, 43, 0},   {44, 47, 2},
                            {48, 63, 0},  {64, 67, 2},   {68, 71, 3},   {72, 79, 0},   {80, 87, 3},   {88, 126, 0},
                            {127, 127, 2}, {128, 159, 0}, {160, 163, 2}, {164, 255, 0}};
    int next = 0;
    for (const Range& r : ranges) {
        ASSERT_EQ(r.first, next);  // the table covers every byte value
        for (int a = r.first; a <= r.last; ++a) EXPECT_EQ(hbqModuleSize(a), r.size) << "bus address " << a;
        next = r.last + 1;
    }
    // Together with the check in the loop this proves that the ranges have no gap, no overlap and
    // end exactly at 255.
    EXPECT_EQ(next, 256);
}

// The first data byte is the bus address of the first item. Each further item takes the next
// address and is cut with the size of its own address, not that of the first one.
TEST(HbqItems, SplitIntoModules) {
    struct Case {
        const char* name;
        int gk;
        const char* data;
        std::vector<HbqItem> items;
    };
    // Worked example: from address 6, items 6 and 7 take 2 bytes each, and address 8 has size 0,
    // so the remaining 3 bytes stay together. 0x44 is 68 with size 3, so 5 bytes give 3 and a
    // short item of 2. The GK 0x20, 0x21 and 0x36 rows use addresses whose size is not 0, which
    // shows that the GK alone prevents the cut.
    const Case cases[] = {
        {"three modules of 2 bytes from bus address 4", 0x01, " 04 01 02 03 04 05 06",
         {{4, " 01 02"}, {5, " 03 04"}, {6, " 05 06"}}},
        {"past 7 the size is 0: the rest is one item", 0x01, " 06 01 02 03 04 05 06 07",
         {{6, " 01 02"}, {7, " 03 04"}, {8, " 05 06 07"}}},
        {"3-byte modules, short last item", 0x01, " 44 01 02 03 04 05", {{0x44, " 01 02 03"}, {0x45, " 04 05"}}},
        {"size 0 at the first address", 0x01, " 20 01 02 03", {{0x20, " 01 02 03"}}},
        {"GK 0x20: one item", 0x20, " 04 01 02 03 04", {{4, " 01 02 03 04"}}},
        {"GK 0x21: one item", 0x21, " 04 01 02 03 04", {{4, " 01 02 03 04"}}},
        {"GK 0x36: one item", 0x36, " 50 01 02 03 04", {{0x50, " 01 02 03 04"}}},
        {"one data byte is ignored", 0x01, " 04", {}},
        {"no data", 0x01, "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitHbqExt(c.gk, hexTextBytes(c.data)), c.items) << c.name;
}

// The constructor gets only the five header bytes. The data goes in separately, so a row's text
// starts at data byte 0.
std::unique_ptr<CTelegram> qor(const char* data) {
    auto t = std::make_unique<QorTelegram>(" 00 04 01 58 02");
    t->setDataText(data);
    return t;
}

// The rows pass 'N' for a NACK and 'X' for a status. The type matters because types 33 and 35
// report a different source for each.
std::unique_ptr<CTelegram> eqor(std::uint8_t type, const char* data) {
    auto t = std::make_unique<EQorTelegram>(type);
    t->setDataText(data);
    return t;
}

// Puts the value at index 10 behind the leading 0x03, with zeros between, so that only this byte
// can change the result.
Array ext3WithByte10(std::uint8_t b10) { return Array{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, b10}; }

TEST(AlarmDerivation, ByTypeCode) {
    struct Case {
        const char* name;
        AlarmInputs in;
        std::unique_ptr<CTelegram> status;
        const char* text;  // nullptr: no alarm
        int source;
    };
    // Data byte 0 is the high byte of the status word. For type 2, 0x0E08 has bits 9-11 and bit 3
    // set and gives no alarm, while 0x0008 alone does. For type 6 the word is cut by the notify
    // mask: 0x0700 with mask 0x0300 leaves 0x0300. Further alarm bytes follow the word in the
    // expected text.
    Case cases[] = {
        {"type 2: bit 3 cleared by bits 9-11", {2, 1.0, {}, 0}, qor(" 0E 08"), nullptr, 260},
        {"type 2: bit 3 counts without bits 9-11", {2, 1.0, {}, 0}, qor(" 00 08"), " 00 08", 260},
        {"type 2", {2, 1.0, {}, 0}, qor(" 20 01"), " 20 01", 260},
        {"type 3: masked word", {3, 1.0, {}, 0}, qor(" FF FF"), " E0 F3", 260},
        {"type 16: firmware 4.2 adds the alarm byte", {16, 4.2, {}, 0}, qor(" 20 01 FF"), " 20 01 45 00", 260},
        {"type 2: firmware 4.1 has no alarm byte", {2, 4.1, {}, 0}, qor(" 20 01 FF"), " 20 01", 260},
        {"type 2: firmware 4.2 without data byte 2", {2, 4.2, {}, 0}, qor(" 20 01"), " 20 01", 260},
        {"type 14", {14, 4.2, {}, 0}, qor(" FF FF FF"), " A0 C3 57 00", 260},
        {"type 19 below 4.2", {19, 2.0, {}, 0}, qor(" FF FF FF"), " A0 C3", 260},
        {"type 61: four groups", {61, 0.0, {}, 0}, qor(" 00 00 05 40"), " 00 00 05 40", 260},
        {"type 64: extra byte only", {64, 0.0, {}, 0}, qor(" 00 00 00 FF"), " 00 00 00 40", 260},
        {"type 62 without data bytes 2 and 3", {62, 0.0, {}, 0}, qor(" 00 00"), nullptr, 260},
        {"type 5: bit 8 cleared by bit 14", {5, 0.0, {}, 0}, qor(" 41 06"), " 00 06", 260},
        {"type 5: bit 8 kept", {5, 0.0, {}, 0}, qor(" 01 06"), " 01 06", 260},
        {"type 6: notify mask", {6, 0.0, {}, 0x0300}, qor(" 07 00"), " 03 00", 260},
        {"type 6: empty notify mask", {6, 0.0, {}, 0}, qor(" 07 00"), nullptr, 260},
        {"type 8", {8, 0.0, {}, 0}, qor(" FF FF"), " 01 00", 260},
        {"type 15", {15, 0.0, {}, 0}, qor(" FF FF"), " 0E 00", 260},
        {"type 12: from extended status 3", {12, 0.0, ext3WithByte10(0xFF), 0}, qor(" 00 00"), " 00 33 03 00", 260},
        {"type 4: short extended status 3", {4, 0.0, Array{0x03, 0x01}, 0}, qor(" FF FF"), " 00 00 03 00", 260},
        {"type 28: no extended status 3", {28, 0.0, {}, 0}, qor(" FF FF"), nullptr, 260},
        {"type 33: NACK gives the status word", {33, 0.0, {}, 0}, eqor('N', " 12 34"), " 12 34", 258},
        {"type 54: status with alarm byte", {54, 0.0, {}, 0}, eqor('X', " 20 09 44 00 40 00"), " 20 09 4C 00", 260},
        {"type 32: data byte 2 needs byte 3", {32, 0.0, {}, 0}, eqor('X', " 00 00 44"), nullptr, 260},
        {"type 35: NACK", {35, 0.0, {}, 0}, eqor('N', " 00 05"), " 00 05", 258},
        {"type 35: status", {35, 0.0, {}, 0}, eqor('X', " 12 C5"), " 00 C0", 260},
        {"type 34 is not evaluated", {34, 0.0, {}, 0}, eqor('N', " 12 34"), nullptr, 260},
        {"other types", {99, 0.0, {}, 0}, qor(" FF FF FF FF"), nullptr, 260},
    };
    // Every row has a full status word, so a result must exist even when it holds no alarm. For
    // rows without expected text the source is not compared.
    for (const Case& c : cases) {
        const auto alarm = deriveAlarm(*c.status, c.in);
        ASSERT_TRUE(alarm.has_value()) << c.name;
        if (!c.text) {
            EXPECT_TRUE(alarm->none()) << c.name << ": " << alarm->text();
            continue;
        }
        EXPECT_FALSE(alarm->none()) << c.name;
        EXPECT_EQ(alarm->text(), c.text) << c.name;
        EXPECT_EQ(alarm->source, c.source) << c.name;
    }
}

// An absent result differs from an empty alarm: the word needs both data bytes, so at least seven
// bytes in all.
TEST(AlarmDerivation, NoStatusWordNoAlarm) {
    EXPECT_FALSE(deriveAlarm(QorTelegram(" 00 04 01 58 02"), {2, 1.0, {}, 0}));     // 5 bytes
    EXPECT_FALSE(deriveAlarm(QorTelegram(" 00 04 01 58 02 20"), {2, 1.0, {}, 0}));  // no data byte 1
    EXPECT_TRUE(deriveAlarm(QorTelegram(" 00 04 01 58 02 20 01"), {2, 1.0, {}, 0}));
}

// Leading blanks and trailing text are ignored, and text that does not start with a number gives
// 0. The comparison is exact, so "4.2" must reach the same double as the literal 4.2 that the
// alarm cases use for the alarm byte.
TEST(AlarmDerivation, FirmwareNumber) {
    EXPECT_EQ(firmwareNumber("4.2"), 4.2);
    EXPECT_EQ(firmwareNumber(" 4.20 beta"), 4.2);
    EXPECT_EQ(firmwareNumber("12"), 12.0);
    EXPECT_EQ(firmwareNumber(""), 0.0);
    EXPECT_EQ(firmwareNumber("V4"), 0.0);
}

}  // namespace
}  // namespace quelnet
