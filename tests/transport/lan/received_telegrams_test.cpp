// Received Qor telegrams over a real database: an answer is matched to the
// device's pending command by type and frame counter, completes the queue
// row and is acknowledged; a wrong frame counter, an unknown sender or a
// foreign source address change nothing; statuses are stored; panel
// telegrams reach the doors and modules they are linked with.
#include <gtest/gtest.h>


#include "base/messages.h"
#include "base/settings.h"
#include "telegram/hex_text.h"
#include "tests/gateway/engine_fixture.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;
using Row = std::vector<std::optional<std::string>>;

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

TEST_F(Received, AcknowledgedPollIsNotRepeated) {
    setGatewayParams("TimeDateInterval = 24");
    addLanDevice(6, " 02");
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    const auto time = lan->frames()[0].bytes;
    ASSERT_EQ(time[5], 'T');  // the date/time poll, which has no queue row
    receive(format(" 00 05 %02X 51 02", time[4]));
    EXPECT_FALSE(waiting());
    ASSERT_TRUE(waitForRounds());
    EXPECT_EQ(lan->count(), 1u);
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

// A door (table number 6, GK 02) with its button links, a panel module (21,
// GK 07) and an RW41 panel (31, GK 08) linked with both through the tableau.
class PanelTelegrams : public Received {
protected:
    void SetUp() override {
        Received::SetUp();
        addLanDevice(6, " 02");
        addLanDevice(21, " 07");
        addLanDevice(31, " 08");
        addLanDevice(41, " 04");
        database->exec("INSERT INTO doorpanel_param (Address, ButtonLinkA1, ButtonLinkA2, ButtonLinkA3, ButtonLinkA4) "
                       "VALUES (6, 1, 2, 4, 3)");
        database->exec("INSERT INTO tableau (ID, TeAddress, DoorAddress, Rw41Address) VALUES (1, 21, 6, 31)");
        ASSERT_TRUE(connectGateway());
    }
    std::vector<Row> sendRows() { return database->query("SELECT Telegramm FROM send ORDER BY LFNr"); }
};

TEST_F(PanelTelegrams, ButtonPressQueuesTheLinkedDoorsCommand) {
    // Module 1, button bit 0: the door's second link value (2). (The release
    // that starts may queue its end at once: only the first row is the press.)
    EXPECT_TRUE(receive(" 00 14 03 76 07 01 01"));
    const auto rows = sendRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), (Row{" 00 05 00 56 01 02 00"}));
    EXPECT_EQ(database->scalar("SELECT AlertSource FROM historie WHERE Adresse = 6"), "7");
}

TEST_F(PanelTelegrams, Rw41DoorStateUpdatesDoorAndModuleLamps) {
    // Flags 06: door state 3 (the door's button linked with 3) and the lamp on.
    EXPECT_TRUE(receive(" 00 1E 04 56 08 06"));
    EXPECT_EQ(sendRows(), (std::vector<Row>{{" 00 05 00 56 01 08 00"}, {" 00 14 00 56 01 08 00"}}));
    EXPECT_EQ(database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 31"), " 00 1E 04 56 08 06");
}

TEST_F(PanelTelegrams, AnsweredDoorStateRequestUpdatesThePanelsOnceAfterStartUp) {
    // Queues a 'D' request for the RW41 panel and answers it with the FC it was sent with.
    const auto answerRequest = [&] {
        const size_t before = lan->count();
        const int row = queue(" 00 1E 00 44 01");
        int fc = -1;
        test::eventually([&] {
            const auto frames = lan->frames();
            for (size_t i = before; i < frames.size(); ++i)
                if (frames[i].bytes[3] == 0x1E && frames[i].bytes[5] == 'D') fc = frames[i].bytes[4];
            return fc >= 0;
        }, 5s);
        if (fc < 0) return false;
        receive(format(" 00 1E %02X 56 08 06", fc));
        return waitForAnswer(row, 5s);
    };
    const auto panelRows = [&] { return database->scalar("SELECT COUNT(*) FROM send WHERE Telegramm LIKE '% 56 %'"); };
    ASSERT_TRUE(answerRequest());
    EXPECT_EQ(panelRows(), "2");
    ASSERT_TRUE(answerRequest());
    EXPECT_EQ(panelRows(), "2");
    // The same state sent by the panel itself is worked off again.
    receive(" 00 1E 09 56 08 06");
    EXPECT_EQ(panelRows(), "4");
}

TEST_F(PanelTelegrams, ModuleStatusAssertsItsLampBeforeTheStatusIsStored) {
    // The module reports its lamp on while the gateway holds it off: lamp 00 is
    // sent (only to a module that a tableau row names as RW41 address).
    EXPECT_TRUE(receive(" 00 14 04 58 07 00 01"));
    EXPECT_EQ(sendRows(), std::vector<Row>{});
    database->exec("INSERT INTO tableau (ID, TeAddress, DoorAddress, Rw41Address) VALUES (2, 22, 7, 21)");
    EXPECT_TRUE(receive(" 00 14 05 58 07 00 01"));
    EXPECT_EQ(sendRows(), (std::vector<Row>{{" 00 14 00 56 01 00 00"}}));
    EXPECT_EQ(database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 21"), " 00 14 05 58 07 00 01");
}

TEST_F(PanelTelegrams, HbqStatusQueriesEveryDueBusAddress) {
    // Module 04 reports input 0 of its four active: bus address 04 is queried, 05-07 are not.
    receive(" 00 28 06 59 04 04 01");
    EXPECT_EQ(sendRows(), (std::vector<Row>{{" 00 28 00 45 01 02 04"}}));
}

}  // namespace
}  // namespace quelnet
