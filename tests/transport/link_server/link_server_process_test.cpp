// The gateway process with the link server named in its INI file and the
// simulated server as a process: a queued command goes out as an explicit
// message, the node's answer typed into the server comes back into the row.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/messages.h"
#include "tests/gateway/engine_fixture.h"
#include "tests/support/child_process.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

class LinkServerProcess : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        installGatewayProgram(program, "VlsEndpoint=" + endpoint + "\n");
        setGatewayParams("Communication = 2, LonOn = 1, LanOn = 0");
        for (const auto& [name, value] : {std::pair{"TimeLive", "0"}, std::pair{"TlgTimeout", "600"}})
            database->exec(std::string("UPDATE communication_param SET Value = '") + value +
                           "' WHERE Driver = 'VLS' AND Param_Name = '" + name + "' AND Computer = " + me);
        database->exec("INSERT INTO parameter (Adresse, LON, Computer) VALUES (6, ' 01 02 03 04 05 06', " + me + ")");
        database->exec("INSERT INTO ausweisdatei (Adresse, GK, Firmware) VALUES (6, ' 04', '1')");
    }

    test::TempDir program;
    std::string endpoint = "unix:" + program.file("vls.sock");
};

TEST_F(LinkServerProcess, CommandOutAndAnswerBack) {
    test::ChildProcess server({test::buildDir() + "/vls-sim", endpoint, "--quiet"});
    ASSERT_TRUE(server.waitForOutput("listening", 10s)) << server.errors();
    const auto& s = database->server();
    test::ChildProcess gateway({program.file("quelnet")}, {"ODBCSYSINI=" + s.odbcSysIni, "ODBCINI=" + s.odbcIni});
    ASSERT_TRUE(gateway.waitForOutput(std::string(messageText(7072)), 20s)) << gateway.output();
    ASSERT_TRUE(gateway.waitForOutput("Sende Thread wurde gestartet.", 10s)) << gateway.output();

    const int row = queue(" 00 05 00 4F 04 01");
    ASSERT_TRUE(server.waitForOutput("call 26 sendExpMessage", 10s)) << gateway.output();
    // "... data= LL 10 02 00 05 FC 4F 04 01 10 03 CC 00": the frame counter is the fifth byte of the frame.
    const std::string out = server.output();
    const std::size_t at = out.find("data= ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(out.substr(at + 6, 15), "0B 10 02 00 05 ") << out;  // no DLE in the frame counter
    const std::string fc = out.substr(at + 21, 2);
    ASSERT_EQ(out.substr(at + 23, 9), " 4F 04 01") << out;
    // The node's 'Q': count + 1, the telegram, a check byte.
    server.write("expmsg 0 06 00 05 " + fc + " 51 04 00\n");
    ASSERT_TRUE(waitForAnswer(row, 10s)) << gateway.output() << server.output();
    EXPECT_EQ(answerOf(row), " 00 05 " + fc + " 51 04") << gateway.output();

    gateway.write("B");
    EXPECT_EQ(gateway.waitExit(15s), 0) << gateway.output();
    EXPECT_NE(gateway.output().find(std::string(messageText(7017))), std::string::npos);
    EXPECT_TRUE(server.waitForOutput("call 2 unadvise", 5s));
}

}  // namespace
}  // namespace quelnet
