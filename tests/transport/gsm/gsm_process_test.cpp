// The gateway process, the private database server and the modem simulator
// program on a pseudo-terminal: the gateway sets the modem up with the PIN
// from its INI file, sends a queued telegram as one SMS, and neither its
// console, its log file nor the monitor table ever shows the PIN or the
// access code.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "base/log_file.h"
#include "tests/gateway/engine_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

// The bytes of the simulator's "rx <hex>" lines, in order.
std::string receivedBytes(const std::string& out) {
    std::istringstream lines(out);
    std::string bytes;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("rx ", 0) != 0) continue;
        std::istringstream hex(line.substr(3));
        for (std::string b; hex >> b;) bytes += static_cast<char>(std::stoi(b, nullptr, 16));
    }
    return bytes;
}

class GsmProcess : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        installGatewayProgram(program, "GsmPin=1234\nGsmAccessCode=246810\n", "GsmDebug=1\n");
        setLanParam("LanPort", std::to_string(test::freeLoopbackPort(SOCK_DGRAM)));
        setLanParam("LanPortEqor", std::to_string(test::freeLoopbackPort(SOCK_DGRAM)));
        setLanParam("LanPortWum", std::to_string(test::freeLoopbackPort(SOCK_DGRAM)));
        setGatewayParams("TC65On = 1");
    }

    test::TempDir program;
};

TEST_F(GsmProcess, SetUpAndOneSmsWithoutShowingTheSecrets) {
    test::ChildProcess modem({test::buildDir() + "/modem_sim", "--pin", "1234"});
    ASSERT_TRUE(modem.waitForOutput("\n", 10s)) << modem.errors();
    const std::string first = modem.output();
    ASSERT_EQ(first.rfind("port /dev/", 0), 0u) << first;
    const std::string path = first.substr(5, first.find('\n') - 5);
    database->exec("INSERT INTO communication_param (Computer, Driver, Param_Name, Value) VALUES (" + me +
                   ", 'TC65', 'ComDevice', '" + path + "')");
    database->exec("INSERT INTO parameter (Adresse, LON, Computer) VALUES (7, ' 00 00 00 00 00 00', " + me + ")");
    database->exec("INSERT INTO gsmdoors (Address, Number) VALUES (7, '491709876543')");
    database->exec("INSERT INTO ausweisdatei (Adresse, GK, Firmware) VALUES (7, ' 04', '1')");

    const auto& s = database->server();
    test::ChildProcess gateway({program.file("quelnet")}, {"ODBCSYSINI=" + s.odbcSysIni, "ODBCINI=" + s.odbcIni});
    const std::string setUp = "ATE0\r\nAT+CPIN?\r\nAT+CPIN=1234\r\nAT+CMGF=1\r\nAT^SSMSS=1\r\nAT+CPMS=\"SM\",\"ME\",\"MT\"\r\n";
    ASSERT_TRUE(test::eventually([&] { return receivedBytes(modem.output()) == setUp; }, 30s))
        << modem.output() << gateway.output();
    ASSERT_TRUE(gateway.waitForOutput("Debug: GSM m_Ready2Sms =1", 10s)) << gateway.output();

    const int row = queue(" 00 06 00 56 04 01");
    const std::string dial = "AT+CMGS=\"+491709876543\",145\r\n";
    ASSERT_TRUE(test::eventually(
        [&] {
            const std::string got = receivedBytes(modem.output());
            return got.size() > setUp.size() + dial.size() && got.back() == '\x1A';
        },
        20s))
        << modem.output() << gateway.output();
    const std::string sms = receivedBytes(modem.output()).substr(setUp.size());
    ASSERT_EQ(sms.substr(0, dial.size()), dial);
    const std::string body = sms.substr(dial.size());
    ASSERT_EQ(body.size(), 12u + 6u + 1u) << body;  // six bytes as hex, the code, Ctrl-Z
    EXPECT_EQ(body.substr(0, 4), "0006");
    EXPECT_EQ(body.substr(6), "560401246810\x1A");
    EXPECT_TRUE(modem.waitForOutput("tx 0D 0A 2B 43 4D 47 53 3A 20 31 32 0D 0A", 5s));  // "+CMGS: 12"
    // Nothing comes back by SMS: the modem's acceptance answers the row.
    EXPECT_TRUE(test::eventually([&] { return answerOf(row) == " 00 06 01 51 01 53 4D 53"; }, 5s)) << answerOf(row);

    gateway.write("B");
    EXPECT_EQ(gateway.waitExit(15s), 0) << gateway.output();
    const std::string log = test::readFile(program.file(kLogFileName));
    EXPECT_NE(gateway.output().find("AT+CPIN=***** (PIN)"), std::string::npos) << gateway.output();
    EXPECT_NE(log.find("AT+CPIN=***** (PIN)"), std::string::npos);
    EXPECT_NE(log.find("GSM wurde von COM 1  Schnittstelle getrennt."), std::string::npos);
    // The PIN as a number of its own (generated names, the test database's,
    // may hold its digits inside a longer number); the access code anywhere,
    // since it would follow the hex text of an SMS.
    const char* pin = "(^|[^0-9])1234([^0-9]|$)";
    EXPECT_FALSE(std::regex_search(gateway.output(), std::regex(pin))) << gateway.output();
    EXPECT_FALSE(std::regex_search(log, std::regex(pin)));
    EXPECT_EQ(database->count(std::string("monitor WHERE text REGEXP '") + pin + "'"), 0);
    EXPECT_EQ(gateway.output().find("246810"), std::string::npos);
    EXPECT_EQ(log.find("246810"), std::string::npos);
    EXPECT_EQ(database->count("monitor WHERE text LIKE '%246810%'"), 0);
    modem.write("quit\n");
    EXPECT_EQ(modem.waitExit(5s), 0);
}

}  // namespace
}  // namespace quelnet
