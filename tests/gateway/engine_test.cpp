// The engine against a real database: queue rows become device commands,
// are dispatched, repeated and finally answered with a NACK; commands to the
// gateway itself; monitor lines; the watchdog.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "base/log_file.h"
#include "base/settings.h"
#include "platform/clock.h"
#include "tests/gateway/engine_fixture.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;
using test::eventually;

const std::vector<std::uint8_t> kCommandFrame = {0x10, 0x02, 0x00, 0x05, 0x01, 0x56, 0x04, 0x01, 0x10, 0x03, 0x57};

class Engine : public test::EngineTest {
protected:
    int devicesKnown() {
        GatewayLock lock(comm->ackMutex());
        return comm->deviceCount();
    }
    bool waiting(int index) {
        GatewayLock lock(comm->ackMutex());
        return comm->device(index).waiting;
    }
};

TEST_F(Engine, QueuedCommandIsSentOnceToItsDevice) {
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    EXPECT_TRUE(output->contains("LAN Kommunikation ist gestartet.\n"));
    // The send thread writes its start line itself, once it runs.
    EXPECT_TRUE(eventually([&] { return output->contains("Sende Thread wurde gestartet.\n"); }, 5s));
    ASSERT_EQ(devicesKnown(), 1);

    const int row = queue(" 00 05 00 56 04 01", 0, 0);
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    std::this_thread::sleep_for(1s);  // well inside the answer time-out
    ASSERT_TRUE(waitForRounds());
    const auto frames = lan->frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, kCommandFrame);
    EXPECT_EQ(frames[0].ip, "127.0.0.1");
    EXPECT_EQ(frames[0].port, 10001);  // no adapter record: the default port
    EXPECT_EQ(frames[0].protocol, Protocol::Qor);
    EXPECT_EQ(answerOf(row), "empty");
    EXPECT_TRUE(waiting(0));
    GatewayLock lock(comm->ackMutex());
    EXPECT_EQ(comm->device(0).counter, 1);  // counter 0 is read as 1
    EXPECT_EQ(comm->device(0).lfnr, row);
}

TEST_F(Engine, UnansweredCommandIsRepeatedThenAnsweredWithNack) {
    setLanParam("TlgTimeout", "1");  // gives 2 s
    setLanParam("TlgRepeatNumber", "2");
    setLanParam("TlgBlockDelay", "0");  // the LAN step runs on every round, also on a frozen clock
    addLanDevice(6, " 04");
    const auto t0 = Clock::now();
    Clock::freeze(t0);
    ASSERT_TRUE(connectGateway());
    const int row = queue(" 00 05 00 56 04 01");
    ASSERT_TRUE(lan->waitForCount(1, 5s));

    Clock::freeze(t0 + 1s);  // 1 s: not yet
    ASSERT_TRUE(waitForRounds());
    EXPECT_EQ(lan->count(), 1u);
    Clock::freeze(t0 + 2s);  // 2 s after the first send
    ASSERT_TRUE(lan->waitForCount(2, 5s));
    ASSERT_TRUE(waitForRounds());
    EXPECT_EQ(lan->count(), 2u);
    Clock::freeze(t0 - 1h);  // a clock set back counts as elapsed
    ASSERT_TRUE(lan->waitForCount(3, 5s));
    EXPECT_EQ(answerOf(row), "empty");

    Clock::freeze(t0 + 10s);  // no repeats left: the NACK
    ASSERT_TRUE(waitForAnswer(row, 5s));
    ASSERT_TRUE(waitForRounds());
    EXPECT_EQ(lan->count(), 3u);  // 1 + TlgRepeatNumber sends
    for (const auto& f : lan->frames()) EXPECT_EQ(f.bytes, kCommandFrame);
    EXPECT_EQ(answerOf(row), " 00 05 01 4E 01 01 02");
    EXPECT_EQ(database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 6"), " 00 00 00 00 00 00 00");
    EXPECT_EQ(database->count("historie WHERE Adresse = 6 AND Alarmart = ' 00 00' AND AlertSource = 261 AND Quitung IS NULL"), 1);
    EXPECT_FALSE(waiting(0));
}

TEST_F(Engine, SecondRowForADeviceWaitsForTheFirst) {
    setLanParam("TlgTimeout", "1");
    setLanParam("TlgRepeatNumber", "0");
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    const int first = queue(" 00 05 00 56 04 01");
    const int second = queue(" 00 05 00 56 04 02");
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    ASSERT_TRUE(waitForRounds());
    EXPECT_EQ(lan->count(), 1u);
    EXPECT_EQ(answerOf(second), "empty");

    Clock::setOffset(3s);  // the first times out; the second follows
    ASSERT_TRUE(waitForAnswer(first, 5s));
    ASSERT_TRUE(lan->waitForCount(2, 5s));
    EXPECT_EQ(lan->frames()[1].bytes[7], 0x02);
    EXPECT_EQ(answerOf(second), "empty");
}

TEST_F(Engine, BlockLimitDoesNotStarveTheDevicesLaterInTheTable) {
    setLanParam("TlgBlock", "0");  // one telegram per sweep
    addLanDevice(6, " 04");
    addLanDevice(7, " 04");
    ASSERT_TRUE(connectGateway());
    GatewayLock lock(comm->ackMutex());  // the send thread's own sweeps wait meanwhile
    ASSERT_EQ(comm->deviceCount(), 2);
    const auto makePending = [&](int index) {
        CDoorInfo& d = comm->device(index);
        d.pending = d.makeTelegram('O', " 01");
        d.sendPending = true;
    };
    makePending(0);
    makePending(1);
    const size_t before = lan->count();
    // The first device has a new command after every sweep; the second is sent all the same.
    for (int sweep = 0; sweep < 4; ++sweep) {
        comm->SendToDevice();
        if (!comm->device(0).sendPending) makePending(0);
    }
    std::set<int> sentTo;
    const auto frames = lan->frames();
    for (size_t i = before; i < frames.size(); ++i) sentTo.insert(frames[i].bytes[3]);
    EXPECT_EQ(sentTo, (std::set<int>{0x05, 0x06}));
    EXPECT_FALSE(comm->device(1).sendPending);
}

TEST_F(Engine, RowsForUnknownAddressesAndOtherComputers) {
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    const int unknown = queue(" 00 08 00 56 04 01");
    const int foreign = queue(" 00 05 00 56 04 01", 0, 1, "another-gateway");
    ASSERT_TRUE(eventually([&] { return devicesKnown() == 2; }, 5s));
    {
        GatewayLock lock(comm->ackMutex());
        EXPECT_EQ(comm->device(1).addressText(), " 00 08");
        EXPECT_EQ(comm->findDevice(" 00 08"), 1);
    }
    ASSERT_TRUE(waitForRounds());
    // The new record has no channel: its row waits. The other computer's row is not ours.
    EXPECT_EQ(lan->count(), 0u);
    EXPECT_EQ(answerOf(unknown), "empty");
    EXPECT_EQ(answerOf(foreign), "empty");
    EXPECT_EQ(devicesKnown(), 2);
}

TEST_F(Engine, GatewayCommandsAreAnsweredOnceAndSetTheRunState) {
    for (int n = 10; n < 13; ++n) database->exec("INSERT INTO parameter (Adresse, Computer) VALUES (" + std::to_string(n) + ", 'x')");
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    const int unknownCode = queue(" 00 00 00 07 01", 5);
    const int restart = queue(" 00 00 00 03 01", 5);
    ASSERT_TRUE(waitForAnswer(restart, 5s));
    EXPECT_EQ(answerOf(restart), " 00 00 00 51 01");
    EXPECT_EQ(comm->runState.load(), kRunRestart);
    // The unknown code's row stays in the queue; its line is written once, not on every reading.
    ASSERT_TRUE(eventually([&] { return output->countOf("Q-L-N Command:Unbekannt\n") >= 1; }, 5s));
    ASSERT_TRUE(waitForRounds(10));
    EXPECT_EQ(output->countOf("Q-L-N Command:Unbekannt\n"), 1u);
    EXPECT_EQ(output->countOf("Q-L-N Command: Trennen und neu Starten\n"), 1u);
    EXPECT_EQ(answerOf(unknownCode), "empty");
    EXPECT_EQ(lan->count(), 0u);
    EXPECT_EQ(devicesKnown(), 1);  // command rows never become device commands
}

TEST_F(Engine, MonitorLinesInLogAndMonitorTable) {
    setSetting("", "Debug", "1");
    setSetting("", "MaxBuffer", "0");
    logFile().configure(dir.path(), -1, 100000);
    addLanDevice(6, " 04", "lab'door");
    ASSERT_TRUE(connectGateway());
    queue(" 00 05 00 56 04 01");
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    const std::string request = "  db:An :00006           lab'door:10001  Tlg:Befehl        00 05 01 56 04 01";
    const std::string sent = "An :00006           lab'door:10001  Tlg:Befehl        00 05 01 56 04 01";
    // The dispatch writes its line right after the send.
    ASSERT_TRUE(eventually([&] { return test::readFile(dir.file(kLogFileName)).find(" " + sent + "\n") != std::string::npos; }, 5s));
    const std::string log = test::readFile(dir.file(kLogFileName));
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(<- \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}   db:An :00006)"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(<- \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} An :00006)"))) << log;
    EXPECT_NE(log.find(request + "\n"), std::string::npos) << log;
    // The same lines, quote and all, in the monitor table.
    // The send thread writes the lines of a round into the table at its end.
    EXPECT_TRUE(eventually([&] { return database->count("monitor WHERE text LIKE '<- %' AND text LIKE " + comm->db().quote("%" + request)) == 1; }, 5s));
    EXPECT_TRUE(eventually([&] { return database->count("monitor WHERE text LIKE " + comm->db().quote("<- % " + sent)) == 1; }, 5s));
}

TEST_F(Engine, AddressFilterAndServiceSwitchMonitorLines) {
    setGatewayParams("AddressFilter = 7");
    addLanDevice(6, " 04");
    addLanDevice(7, " 04");
    ASSERT_TRUE(connectGateway());
    queue(" 00 05 00 56 04 01");
    queue(" 00 06 00 56 04 01");
    ASSERT_TRUE(lan->waitForCount(2, 5s));
    // The device the filter names has its lines; the other, sent to before it, has none.
    ASSERT_TRUE(eventually([&] { return output->contains("An :00007"); }, 5s)) << output->text();
    ASSERT_TRUE(waitForRounds());
    EXPECT_FALSE(output->contains("An :00006"));
}

TEST_F(Engine, WatchdogAdvancesOncePerSecond) {
    setGatewayParams("WatchdogInterval = 500");
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    std::set<std::string> seen;
    const auto until = std::chrono::steady_clock::now() + 3500ms;
    while (std::chrono::steady_clock::now() < until) {
        seen.insert(database->scalar("SELECT Watchdog FROM communication WHERE Computer = " + me));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(seen.size(), 3u);
    EXPECT_LE(seen.size(), 5u);
    comm->disconnect();
    EXPECT_TRUE(test::isTimeStampText(database->scalar("SELECT STOP FROM communication WHERE Computer = " + me)));
    EXPECT_TRUE(output->contains("Sende Thread wurde beendet.\n"));
    EXPECT_FALSE(comm->sendThreadRunning());
}

}  // namespace
}  // namespace quelnet
