// The service run body with the database up and the LAN port taken by another
// socket: each start fails, closes the database again and names the channel,
// and the retry of the run body succeeds once the port is free, without a
// restart of the service.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "base/settings.h"
#include "db/qor_db.h"
#include "tests/db/db_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

class ServiceLanPort : public test::DbTest {};

TEST_F(ServiceLanPort, StartsOnceTheLanPortIsFree) {
    const auto& s = database->server();
    database->useDriverSettings();
    setSetting("Quelnet", "ComputerName", "svc-pc");
    database->exec("INSERT INTO quelnet_param (Computer, Communication, LanOn, TimeDateInterval) VALUES ('svc-pc', 3, 1, 0)");
    {
        CQorDb setup;
        ASSERT_TRUE(setup.openConnection()) << output->text();
        ASSERT_TRUE(setup.useDatabase(database->name()));
        ASSERT_TRUE(setup.ensureCommParams("LAN"));
    }
    const int lanPort = test::freeLoopbackPort(SOCK_DGRAM);
    database->exec("UPDATE communication_param SET Value = '" + std::to_string(lanPort) + "' WHERE Param_Name = 'LanPort'");
    for (const char* name : {"LanPortEqor", "LanPortWum"})
        database->exec("UPDATE communication_param SET Value = '" + std::to_string(test::freeLoopbackPort(SOCK_DGRAM)) +
                       "' WHERE Param_Name = '" + name + "'");
    database->exec("UPDATE communication_param SET Value = '0' WHERE Param_Name = 'TimeLive'");

    // Another socket holds the gateway's port (on every address, as the gateway binds it).
    const int taker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taker, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(lanPort));
    ASSERT_EQ(::bind(taker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    test::TempDir program;
    std::filesystem::copy_file(test::buildDir() + "/quelnet", program.file("quelnet"));
    std::filesystem::permissions(program.file("quelnet"), std::filesystem::perms::owner_all);
    test::writeFile(program.file("Quelnet.ini"), "[Database]\nDsnName=" + s.dsn + "\nlastDatabase=" + database->name() +
                                                     "\nDbUser=" + s.user + "\nDbPassword=" + s.password +
                                                     "\n[Quelnet]\nConsole=0\nserviceName=Quelnet Test\n"
                                                     "Timerswitch=0\nComputerName=svc-pc\n[Debug]\n");
    for (const char* v : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) ::unsetenv(v);
    test::ChildProcess service({program.file("quelnet")}, {"ODBCSYSINI=" + s.odbcSysIni, "ODBCINI=" + s.odbcIni});

    // Every start fails on the port and is retried (about every three seconds).
    ASSERT_TRUE(service.waitForCount("LAN Kommunikation konnte nicht gestartet werden.", 2, 20s)) << service.output();
    EXPECT_EQ(service.output().find("Quelnet Service wurde gestartet."), std::string::npos) << service.output();
    EXPECT_EQ(service.output().find("DB fehler"), std::string::npos) << service.output();

    ::close(taker);
    ASSERT_TRUE(service.waitForOutput("Quelnet Service wurde gestartet.", 20s)) << service.output();
    ASSERT_TRUE(service.waitForOutput("Sende Thread wurde gestartet.", 10s)) << service.output();
    EXPECT_EQ(database->count("communication WHERE Computer = 'svc-pc' AND LAN IS NOT NULL AND LAN <> ''"), 1);

    service.signal(SIGTERM);
    EXPECT_EQ(service.waitExit(30s), 0) << service.output();
    EXPECT_NE(service.output().find("Quelnet Service wurde beendet."), std::string::npos);
}

}  // namespace
}  // namespace quelnet
