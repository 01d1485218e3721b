/*
 * Pins the exact wording and column layout of the monitor's text lines, and the parameters that
 * decide what is shown. Type names are looked up from GK and FT together, device lines combine a
 * device record, a telegram and a set of flags, and received lines are built from the telegram
 * alone. Settings and parameters are global, so the fixture clears them before and after each
 * test.
 */
#include <gtest/gtest.h>

#include "base/settings.h"
#include "gateway/monitor.h"
#include "telegram/qor_telegram.h"
#include "telegram/wum_telegram.h"

namespace quelnet {
namespace {

// The same FT has different names under different GKs: 'V' is "RW41 Status " for 8 and "Befehl
// " for 4. Most names are filled up to 12 characters to keep the columns aligned, but "Unbekannt"
// and "Status" are not, so the blanks are part of the expectation.
TEST(Monitor, TypeNames) {
    const std::tuple<int, int, const char*> cases[] = {
        {4, 'Q', "ACK         "}, {4, 'N', "NACK        "},      {0x31, 0x14, "Sondertage  "},
        {6, 'K', "Param. Ende "},  {8, 'V', "RW41 Status "},     {4, 'V', "Befehl      "},
        {1, 'x', "RW87 Status "},  {4, 'x', "Konfiguration"},    {4, '?', "Unbekannt"},
        {0x31, 0x13, "Status"},
    };
    for (const auto& [gk, ft, name] : cases) EXPECT_EQ(monitor::typeName(gk, ft), name) << gk << " " << ft;
}

class MonitorText : public ::testing::Test {
protected:
    void SetUp() override {
        clearSettings();
        clearParams();
        setSetting("", "TlgDecodeType", "LONG");
        d.gk = " 04";
        // The address bytes 00 29 are 41, and the lines show the device number one higher, as
        // 00042.
        d.setAddressText(" 00 29");
        d.channelAddress = "10.1.2.3";
        d.channelKind = kChannelLan;
    }
    void TearDown() override {
        clearSettings();
        clearParams();
    }
    CDoorInfo d;
};

TEST_F(MonitorText, DeviceLineForms) {
    const QorTelegram t(std::string_view(" 00 29 01 56 04 01"));
    d.repeatsLeft = 2;
    EXPECT_EQ(monitor::deviceText(d, t, {"  db:", true, true, false, false}),
              "  db:An :00042           10.1.2.3:10001  Tlg:Befehl        00 29 01 56 04 01");
    d.repeatsLeft = 1;  // one repeat left shows the repeat count
    EXPECT_EQ(monitor::deviceText(d, t, {{}, true, true, false, false}),
              "An :00042           10.1.2.3:10001  Wd1:Befehl        00 29 01 56 04 01");
    // These settings stay on for the rest of the test. With them the line carries the device's
    // lfnr in six digits.
    setSetting("", "Debug", "1");
    setSetting("", "LfNr", "1");
    d.lfnr = 77;
    EXPECT_EQ(monitor::deviceText(d, t, {{}, false, false, false, true}),
              "Von:00042lfnr:000077           10.1.2.3:10001    --- BROADCAST --- Tlg:Befehl        00 29 01 56 04 01");
    // Only the first 19 characters are compared, the part where the COM number takes the place of
    // the channel address.
    EXPECT_EQ(monitor::deviceText(d, t, {{}, true, false, true, false}).substr(0, 19), "An :00042 COM:00002");
}

TEST_F(MonitorText, ReceivedLinesAndFilter) {
    EXPECT_EQ(monitor::receivedText(QorTelegram(std::string_view(" 00 29 01 51 02"))), "Von:00042 Tlg:" "ACK         " "  00 29 01 51 02");
    EXPECT_EQ(monitor::receivedText(QorTelegram(std::string_view(" 00 29 01 53 02"))), "Von:00000 Tlg:" "LON-ID      " "  00 29 01 53 02");
    // This differs from the first telegram only in its last byte, 04 instead of 02: the type is
    // still named, but the sender becomes "Unbekannt".
    EXPECT_EQ(monitor::receivedText(QorTelegram(std::string_view(" 00 29 01 51 04"))), "Von:Unbekannt Tlg:" "ACK         " "  00 29 01 51 04");
    EXPECT_TRUE(monitor::addressPasses(42));  // absent filter
    setParam("AddressFilter", "42");
    EXPECT_TRUE(monitor::addressPasses(42));
    EXPECT_FALSE(monitor::addressPasses(41));
    // 0 lets every address through, like an absent filter, and does not mean address 0.
    setParam("AddressFilter", "0");
    EXPECT_TRUE(monitor::addressPasses(41));
    EXPECT_TRUE(monitor::serviceOn());  // absent counts as on
    setParam("Service", "0");
    EXPECT_FALSE(monitor::serviceOn());
}

}  // namespace
}  // namespace quelnet
