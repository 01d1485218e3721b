// A database outage under a running gateway: the send thread notices it and
// waits in its reconnect loop, trying again every 300 ms for as long as it
// takes and doing nothing else meanwhile; disconnect still ends the thread
// promptly and frees nothing the thread uses. Runs a server of its own.
#include <gtest/gtest.h>

#include <thread>

#include "app/settings.h"
#include "tests/gateway/engine_fixture.h"
#include "tests/support/connection_counter.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

TEST(EngineOutage, DisconnectDuringOutageReturnsPromptly) {
    test::TempDir dir;
    test::useProgramDirectory(dir);
    test::OutputCapture output;
    test::TempDir state;
    test::PrivateDbServer server(state.path() + "db");
    test::TestDatabase database(server.server());
    database.useDriverSettings();
    setSetting("Quelnet", "ComputerName", "engine-outage-pc");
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

TEST(EngineOutage, ReconnectIsTriedEvery300MsUntilTheServerIsBack) {
    test::TempDir dir;
    test::useProgramDirectory(dir);
    test::OutputCapture output;
    test::TempDir state;
    test::PrivateDbServer server(state.path() + "db");
    test::TestDatabase database(server.server());
    database.useDriverSettings();
    setSetting("Quelnet", "ComputerName", "engine-outage-pc");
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

}  // namespace
}  // namespace quelnet
