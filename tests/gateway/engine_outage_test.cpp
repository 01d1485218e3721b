// A database outage under a running gateway: the send thread notices it and
// waits in its reconnect loop; disconnect still ends the thread promptly and
// frees nothing the thread uses. Runs a server of its own.
#include <gtest/gtest.h>

#include "app/settings.h"
#include "tests/gateway/engine_fixture.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

TEST(EngineOutage, DisconnectDuringOutageReturnsPromptly) {
    test::TempDir dir;
    test::useProgramDirectory(dir);
    test::OutputCapture output;
    test::TempDir state;
    test::PrivateDbServer server(state.path() + "db", test::DbServer::shared().port + 3);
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

}  // namespace
}  // namespace quelnet
