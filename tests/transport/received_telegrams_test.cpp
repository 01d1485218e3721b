// Received Qor telegrams over a real database: an answer is matched to the
// device's pending command by type and frame counter, completes the queue
// row and is acknowledged; a wrong frame counter, an unknown sender or a
// foreign source address change nothing; statuses are stored.
#include <gtest/gtest.h>

#include "app/messages.h"
#include "app/settings.h"
#include "telegram/hex_text.h"
#include "tests/gateway/engine_fixture.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

class Received : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        setLanParam("TimeLive", "0");  // no status polling: every frame sent is the queued command's
    }
    // Connects with device 6 (GK 04 at 127.0.0.1) and dispatches one command; the FC it was sent with.
    int sendCommand(int& row) {
        addLanDevice(6, " 04");
        if (!connectGateway()) return -1;
        row = queue(" 00 05 00 4F 04 01");
        if (!lan->waitForCount(1, 5s)) return -1;
        return lan->frames()[0].bytes[4];
    }
    bool receive(const std::string& hex, const std::string& sender = "127.0.0.1") {
        Array bytes;
        parseHexText(hex, bytes);
        GatewayLock lock(comm->ackMutex());
        return comm->processReceivedBytes(std::span<const std::uint8_t>(bytes.data(), bytes.size()), sender);
    }
    bool waiting() {
        GatewayLock lock(comm->ackMutex());
        return comm->device(0).waiting;
    }
};

TEST_F(Received, AnswerMatchedByTypeAndFrameCounter) {
    int row = 0;
    const int fc = sendCommand(row);
    ASSERT_GT(fc, 0);
    ASSERT_TRUE(waiting());
    const std::string fcHex = format(" %02X", fc);
    const std::string wrongFc = format(" %02X", (fc + 1) & 0xFF);

    // A 'Q' with another frame counter: message 7005, the row stays open.
    receive(" 00 05" + wrongFc + " 51 04");
    EXPECT_TRUE(output->contains("Fehler: Frame Counter ist falsch."));
    EXPECT_TRUE(output->contains(format(" Adr:= 5, FC_Tlg = %d, FC_ACK = %d", fc, (fc + 1) & 0xFF)));
    EXPECT_EQ(answerOf(row), "empty");
    EXPECT_TRUE(waiting());

    // From a foreign address: dropped before anything is looked at.
    receive(" 00 05" + fcHex + " 51 04", "127.0.0.9");
    EXPECT_TRUE(output->contains("IP:127.0.0.9"));
    EXPECT_EQ(answerOf(row), "empty");

    // The matching 'Q' answers the row; an acknowledgement is not acknowledged.
    const size_t before = lan->count();
    receive(" 00 05" + fcHex + " 51 04");
    EXPECT_EQ(answerOf(row), " 00 05" + fcHex + " 51 04");
    EXPECT_EQ(lan->count(), before);
    EXPECT_TRUE(output->contains("-> "));
}

TEST_F(Received, KAnswerCompletesPendingGWhateverItsFrameCounter) {
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    const int row = queue(" 00 05 00 47 04 01");
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    const int fc = lan->frames()[0].bytes[4];
    receive(" 00 05" + format(" %02X", (fc + 7) & 0xFF) + " 4B 04");
    EXPECT_EQ(answerOf(row), " 00 00 00 51 01");
}

TEST_F(Received, UnknownDeviceIsLoggedAndNotAcknowledged) {
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    const size_t before = lan->count();
    EXPECT_FALSE(receive(" 00 09 01 51 04", "127.0.0.5"));
    EXPECT_TRUE(output->contains("Das Telegramm war von unbekannter Tür  IP:127.0.0.5. Telegramm verworfen."));
    EXPECT_EQ(lan->count(), before);
    // Too short to carry a type: nothing at all.
    EXPECT_FALSE(receive(" 00 05 01"));
}

TEST_F(Received, MainStatusIsStoredAndAcknowledged) {
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    const size_t before = lan->count();
    EXPECT_TRUE(receive(" 00 05 03 58 04 02 00 00 00"));
    ASSERT_EQ(lan->count(), before + 1);
    const auto ack = lan->frames().back();
    EXPECT_EQ(ack.ip, "127.0.0.1");
    EXPECT_EQ(ack.port, 10001);
    // 10 02, address of the gateway's side, FC of the status, 'Q'.
    EXPECT_EQ(ack.bytes[0], 0x10);
    EXPECT_EQ(ack.bytes[4], 0x03);
    EXPECT_EQ(ack.bytes[5], 'Q');
    EXPECT_EQ(database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 6"), " 00 05 03 58 04 02 00 00 00");
}

}  // namespace
}  // namespace quelnet
