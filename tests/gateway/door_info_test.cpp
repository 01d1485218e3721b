/*
 * Checks the state a CDoorInfo keeps for one device, built in memory with no gateway, channel or
 * database. The gk text decides which type tests hold, which queue table serves the device and
 * where its frame counter wraps. Address text and counter then go into the telegrams the device
 * makes. Tests share no device, but steps inside a test often build on the state left by the step
 * before.
 */
#include <gtest/gtest.h>

#include "base/settings.h"
#include "device/door_info.h"
#include "telegram/qor_telegram.h"

namespace quelnet {
namespace {

// Firmware and frame counter keep their defaults; the address set here is why expected telegrams
// start with 00 05.
CDoorInfo deviceWithGk(const std::string& gk) {
    CDoorInfo d;
    d.gk = gk;
    d.setAddressText(" 00 05");
    return d;
}

TEST(DoorInfo, TypeTestsAndQueueTable) {
    struct Case {
        const char* gk;
        bool eqor, eqorWithout35, wum, setB, setS;
        const char* table;
    };
    // An empty gk matches no type and falls back to send, while 23 fails isEqorWithout35 yet still
    // queues in e_send.
    const Case cases[] = {
        {" 23", true, false, false, false, false, "e_send"}, {" 20", true, true, false, false, false, "e_send"},
        {" 31", false, false, true, false, false, "send_wum"}, {" 02", false, false, false, true, false, "send"},
        {" 04", false, false, false, false, true, "send"},     {"", false, false, false, false, false, "send"},
    };
    for (const auto& c : cases) {
        const CDoorInfo d = deviceWithGk(c.gk);
        EXPECT_EQ(d.isEqor(), c.eqor) << c.gk;
        EXPECT_EQ(d.isEqorWithout35(), c.eqorWithout35) << c.gk;
        EXPECT_EQ(d.isWum(), c.wum) << c.gk;
        EXPECT_EQ(d.isSetB(), c.setB) << c.gk;
        EXPECT_EQ(d.isSetS(), c.setS) << c.gk;
        EXPECT_EQ(d.queueTableName(), c.table) << c.gk;
    }
    // Set A depends on firmware too: the same gk 02 passes with "4" and fails with "3".
    CDoorInfo b = deviceWithGk(" 02");
    b.firmware = "4";
    EXPECT_TRUE(b.isSetA());
    b.firmware = "3";
    EXPECT_FALSE(b.isSetA());
}

TEST(DoorInfo, PendingTelegramKeepsItsObject) {
    CDoorInfo d = deviceWithGk(" 04");
    d.setPendingTelegram(std::make_unique<QorTelegram>(std::string_view(" 00 05 01 56 04 01")));
    const CTelegram* first = d.pending.get();
    // One byte shorter than the first telegram, so a leftover byte would show in hexText.
    d.setPendingTelegram(std::make_unique<QorTelegram>(std::string_view(" 00 05 02 44 04")));
    EXPECT_EQ(d.pending.get(), first);
    EXPECT_EQ(d.pending->hexText(), " 00 05 02 44 04");
    // Releasing empties the telegram but keeps the object, so a non-null pending does not mean
    // something is waiting; hasPendingBytes tells.
    d.releasePending();
    EXPECT_EQ(d.pending.get(), first);
    EXPECT_FALSE(d.hasPendingBytes());
    EXPECT_EQ(d.statusWord(), 0);  // no main status copy
}

TEST(DoorInfo, TakeInformation) {
    CDoorInfo d = deviceWithGk(" 04");
    // 'Z' with information kind 6 (IPv4) and data byte 3 = 2.
    const QorTelegram ip(std::string_view(" 00 05 00 5A 04 00 00 06 02 C0 A8 01 0A"));
    // The last four bytes give the address: C0 A8 01 0A becomes 192.168.1.10.
    d.takeInformation(ip);
    EXPECT_EQ(d.channelKind, kChannelLan);
    EXPECT_EQ(d.channelAddress, "192.168.1.10");
    EXPECT_EQ(d.serialPort, 2);
    EXPECT_EQ(d.lanPort, kDefaultLanPort);
    const QorTelegram lon(std::string_view(" 00 05 00 5A 04 00 00 05 02 01 02 03 04 05 06"));
    d.takeInformation(lon);
    EXPECT_EQ(d.channelKind, kChannelLon);
    EXPECT_EQ(d.lanPort, 5);
    const QorTelegram other(std::string_view(" 00 05 00 5A 04 00 00 09 02 01"));
    // Kind 9 clears the address but leaves the channel kind, so LON remains from the previous
    // telegram.
    d.takeInformation(other);
    EXPECT_EQ(d.channelAddress, "");
    EXPECT_EQ(d.channelKind, kChannelLon);
}

TEST(DoorInfo, FrameCounterRollsByDeviceType) {
    CDoorInfo eqor = deviceWithGk(" 23");
    // EQor counters go from 249 back to 150, not to 0.
    eqor.frameCounter = 249;
    EXPECT_EQ(eqor.advanceFrameCounter(), 150);
    CDoorInfo setB = deviceWithGk(" 02");
    setB.frameCounter = 9;
    EXPECT_EQ(setB.advanceFrameCounter(), 0);
    CDoorInfo other = deviceWithGk(" 04");
    other.frameCounter = 98;
    EXPECT_EQ(other.advanceFrameCounter(), 99);
    EXPECT_EQ(other.advanceFrameCounter(), 0);
}

TEST(DoorInfo, MadeTelegramsAndAcknowledgements) {
    CDoorInfo d = deviceWithGk(" 04");
    d.frameCounter = 3;
    // Making a telegram does not advance the counter: 3 appears here and again in the
    // acknowledgement below.
    EXPECT_EQ(d.makeTelegram('N', " 01 02")->hexText(), " 00 05 03 4E 01 01 02");
    d.setPendingTelegram(d.makeTelegram('V', " 01"));
    EXPECT_EQ(d.makePendingAckReply()->hexText(), " 00 05 03 51 01");
}

}  // namespace
}  // namespace quelnet
