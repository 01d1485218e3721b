// A database outage under a running gateway: the send thread notices it and
// waits in its reconnect loop, trying again every 300 ms for as long as it
// takes and doing nothing else meanwhile; disconnect still ends the thread
// promptly and frees nothing the thread uses. Runs a server of its own.
#include <gtest/gtest.h>

#include <thread>

#include "base/messages.h"
#include "base/settings.h"
#include "telegram/driver_params.h"
#include "telegram/hex_text.h"
#include "tests/gateway/engine_fixture.h"
#include "tests/support/connection_counter.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

// A gateway computer on a private server of its own, which a test can stop and start.
class EngineOutage : public ::testing::Test {
protected:
    EngineOutage() {
        database.useDriverSettings();
        setSetting("Quelnet", "ComputerName", "engine-outage-pc");
    }

    test::TempDir dir;
    bool inDir = (test::useProgramDirectory(dir), true);  // before anything else reads the settings
    test::OutputCapture output;
    test::TempDir state;
    test::PrivateDbServer server{state.path() + "db"};
    test::TestDatabase database{server.server()};
};

TEST_F(EngineOutage, DisconnectDuringOutageReturnsPromptly) {
    database.exec("INSERT INTO quelnet_param (Computer, Communication, LanOn, WatchdogInterval, TimeDateInterval) "
                  "VALUES ('engine-outage-pc', 3, 1, 500, 0)");

    auto comm = std::make_unique<QuelnetComm>();
    comm->setChannel(ChannelId::Lan, std::make_unique<test::RecordingLan>());
    ASSERT_EQ(comm->connect(), 1) << output.text();
    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(test::eventually([&] { return output.contains("Database server is disconnected.\n"); }, 10s))
        << output.text();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(comm->disconnect(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 11s);
    EXPECT_FALSE(comm->sendThreadRunning());
    EXPECT_TRUE(output.contains("Sende Thread wurde beendet.\n"));
    comm.reset();
    ASSERT_TRUE(server.start());
    database.reconnect();
}

TEST_F(EngineOutage, ReconnectIsTriedEvery300MsUntilTheServerIsBack) {
    database.exec("INSERT INTO quelnet_param (Computer, Communication, LanOn, TimeDateInterval) "
                  "VALUES ('engine-outage-pc', 3, 1, 0)");

    auto comm = std::make_unique<QuelnetComm>();
    comm->setChannel(ChannelId::Lan, std::make_unique<test::RecordingLan>());
    ASSERT_EQ(comm->connect(), 1) << output.text();
    ASSERT_TRUE(test::waitForSendRounds(*comm, 3, 10s));
    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(test::eventually([&] { return output.contains("Database server is disconnected.\n"); }, 10s))
        << output.text();
    {
        // In the server's place: takes each connection and hangs up, counting the attempts.
        test::ConnectionCounter away(server.server().port);
        ASSERT_TRUE(away.listening());
        ASSERT_TRUE(away.waitFor(3, 10s)) << away.count();  // no limit on the attempts
        const std::uint64_t rounds = comm->sendRounds();
        const int before = away.count();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1500ms);
        const int attempts = away.count() - before;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // A pause of 300 ms after each failed attempt; nothing else runs meanwhile.
        EXPECT_LE(attempts, elapsed / 300ms + 1) << attempts;
        EXPECT_EQ(comm->sendRounds(), rounds);
        EXPECT_EQ(output.countOf("Database server is disconnected.\n"), 1u);
    }
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(test::eventually([&] { return output.contains("Database server reconnected.\n"); }, 20s))
        << output.text();
    EXPECT_TRUE(test::waitForSendRounds(*comm, 3, 10s));  // the rounds go on
    EXPECT_EQ(comm->disconnect(), 0);
    comm.reset();
    database.reconnect();
}

// The rows of this computer outlive an outage: one answered before it (its
// client has not read the answer yet), one whose command is under way
// through the outage and is answered by the device after it, and two
// waiting behind it. After the reconnect each row is answered exactly once,
// its command sent exactly once, and none is deleted.
TEST_F(EngineOutage, QueuedRowsAreKeptAndCarriedOnAfterTheReconnect) {
    setSetting("Quelnet", "Timerswitch", "0");
    database.exec("INSERT INTO quelnet_param (Computer, Communication, LanOn, TimeDateInterval) "
                  "VALUES ('engine-outage-pc', 3, 1, 0)");
    {
        CQorDb setup;
        ASSERT_TRUE(setup.openConnection());
        ASSERT_TRUE(setup.useDatabase(database.name()));
        for (const char* driver : kDriverNames) ASSERT_TRUE(setup.ensureCommParams(driver));
    }
    for (const auto& [name, value] : {std::pair{"TimeLive", "0"}, {"TlgTimeout", "60"}, {"TlgRepeatNumber", "0"}})
        database.exec(std::string("UPDATE communication_param SET Value = '") + value +
                      "' WHERE Driver = 'LAN' AND Computer = 'engine-outage-pc' AND Param_Name = '" + name + "'");
    database.exec("INSERT INTO parameter (Adresse, LON, Computer) VALUES (6, 'MAC6', 'engine-outage-pc')");
    database.exec("INSERT INTO xportdoors (MacAddress, ipAddress, Computer) VALUES ('MAC6', '127.0.0.1', 'engine-outage-pc')");
    database.exec("INSERT INTO ausweisdatei (Adresse, GK, Firmware) VALUES (6, ' 04', '1')");

    auto comm = std::make_unique<QuelnetComm>();
    auto recording = std::make_unique<test::RecordingLan>();
    test::RecordingLan* lan = recording.get();
    comm->setChannel(ChannelId::Lan, std::move(recording));
    ASSERT_EQ(comm->connect(), 1) << output.text();

    auto queue = [&](int data) {
        database.exec("INSERT INTO send (Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES "
                      "(' 00 05 00 56 04 0" + std::to_string(data) + "', 'empty', 0, 1, 'engine-outage-pc', 0)");
        return std::stoi(database.scalar("SELECT MAX(LFNr) FROM send"));
    };
    auto answerOf = [&](int lfnr) { return database.scalar("SELECT Antwort FROM send WHERE LFNr = " + std::to_string(lfnr)); };
    // The device acknowledges frame `n` (DLE STX, address, FC, ...): its 'Q' with the frame's counter.
    auto acknowledge = [&](size_t n) {
        const auto frames = lan->frames();
        ASSERT_GT(frames.size(), n);
        Array bytes;
        parseHexText(format(" 00 05 %02X 51 04", frames[n].bytes[4]), bytes);
        comm->receive(std::span<const std::uint8_t>(bytes.data(), bytes.size()), Protocol::Qor, "127.0.0.1");
    };
    auto ackText = [&](size_t n) { return format(" 00 05 %02X 51 04", lan->frames()[n].bytes[4]); };

    const int answered = queue(1);
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    acknowledge(0);
    ASSERT_TRUE(test::eventually([&] { return answerOf(answered) != "empty"; }, 5s));
    const int inFlight = queue(2);
    ASSERT_TRUE(lan->waitForCount(2, 5s));
    const int second = queue(3);
    const int third = queue(4);
    ASSERT_TRUE(test::waitForSendRounds(*comm, 3, 10s));

    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(test::eventually([&] { return output.contains("Database server is disconnected.\n"); }, 10s))
        << output.text();
    ASSERT_TRUE(server.start());
    // The test's own login after the gateway's: the driver manager's loader
    // is not safe for two logins at once.
    ASSERT_TRUE(test::eventually([&] { return output.contains("Database server reconnected.\n"); }, 20s))
        << output.text();
    database.reconnect();

    auto rows = [&] {
        GatewayLock lock(comm->ackMutex());
        const CDoorInfo& d = comm->device(0);
        return database.scalar("SELECT GROUP_CONCAT(CONCAT(LFNr, ':', Antwort)) FROM send") +
               format(" waiting=%d lfnr=%d unwritten=%zu frames=%zu", d.waiting, d.lfnr,
                      comm->db().unwrittenAnswers().size(), lan->count());
    };
    ASSERT_TRUE(test::waitForSendRounds(*comm, 3, 10s));
    EXPECT_EQ(lan->count(), 2u) << "the command under way is not sent again";
    acknowledge(1);
    EXPECT_TRUE(test::eventually([&] { return answerOf(inFlight) != "empty"; }, 10s)) << rows();
    ASSERT_TRUE(lan->waitForCount(3, 10s)) << output.text();
    acknowledge(2);
    ASSERT_TRUE(lan->waitForCount(4, 10s)) << output.text();
    acknowledge(3);
    ASSERT_TRUE(test::eventually([&] { return answerOf(third) != "empty"; }, 10s));
    ASSERT_TRUE(test::waitForSendRounds(*comm, 3, 10s));

    EXPECT_EQ(database.count("send"), 4);
    const auto frames = lan->frames();
    ASSERT_EQ(frames.size(), 4u);  // each command once, none again after the reconnect
    for (size_t n = 0; n < frames.size(); ++n) EXPECT_EQ(frames[n].bytes[7], n + 1) << n;
    EXPECT_EQ(answerOf(answered), ackText(0));
    EXPECT_EQ(answerOf(inFlight), ackText(1));
    EXPECT_EQ(answerOf(second), ackText(2));
    EXPECT_EQ(answerOf(third), ackText(3));
    EXPECT_EQ(comm->db().unwrittenAnswers().size(), 0u);
    EXPECT_EQ(comm->disconnect(), 0);
    comm.reset();
}

}  // namespace
}  // namespace quelnet
