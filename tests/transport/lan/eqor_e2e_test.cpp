// EQor devices end to end: the gateway process, the private database server
// and the simulator playing an EQor device on loopback, plain and AES. The
// first datagram to a new device is its status request, the status answer
// lands in the status table and is acknowledged with its exact frame, and an
// e_send command row gets the device's acknowledgement.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>

#include "base/log_file.h"
#include "base/messages.h"
#include "telegram/device_address.h"
#include "telegram/eqor_telegram.h"
#include "tests/gateway/engine_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

const char* kKey = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";
const std::string kUid = " 11 22 33 44";

class EqorEndToEnd : public test::EngineTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        installGatewayProgram(program, {}, "LanDebug=1\nrs232Debug=1\n");
        setLanParam("LanPort", std::to_string(test::freeLoopbackPort(SOCK_DGRAM)));
        setLanParam("LanPortEqor", std::to_string(test::freeLoopbackPort(SOCK_DGRAM)));
        setLanParam("LanPortWum", std::to_string(test::freeLoopbackPort(SOCK_DGRAM)));
        setLanParam("TimeLive", "60");  // a new device is asked for its status at once
        setLanParam("TlgTimeout", "1");
        setLanParam("TlgRepeatNumber", "1");
        setLanParam("LanAesOn", GetParam() ? "1" : "0");
        setLanParam("LanAesLenght", "16");
        setLanParam("LanAesKey", kKey);
    }

    // The simulator with device 11 22 33 44 / DN 1 of type code 20; its port, or -1.
    int startSimulator() {
        std::vector<std::string> argv = {test::buildDir() + "/qor_device_sim", "--protocol", "eqor", "--port", "0",
                                         "--frames", "--device", "11:22:33:44:01:gk=20:x=00 01"};
        if (GetParam()) argv.insert(argv.end(), {"--aes-len", "16", "--aes-key", kKey});
        sim = std::make_unique<test::ChildProcess>(argv);
        if (!sim->waitForOutput("ready ", 10s)) return -1;
        const std::string ready = "ready 127.0.0.1:";
        const size_t at = sim->output().find(ready);
        return at == std::string::npos ? -1 : std::atoi(sim->output().c_str() + at + ready.size());
    }

    // Queues an e_send row of `type` (with `data`, if any) for device 6; its LFNr.
    std::string queueRow(char type, const std::string& data = {}) {
        EQorTelegram t(static_cast<std::uint8_t>(type));
        t.setAddress(uidBytes(kUid));
        t.setSource(pcUidBytes(" 00 00 00 01"));
        t.setGK(1);
        t.setDN(1);
        if (!data.empty()) t.setDataText(data);
        database->exec("INSERT INTO e_send (Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES ('" +
                       t.hexText() + "', 'empty', 0, 1, " + me + ", 6)");
        return database->scalar("SELECT MAX(LFNr) FROM e_send");
    }
    // The row's answer once it is no longer "empty" (within 10 s; "empty" when it stays so).
    std::string answerOfRow(const std::string& lfnr) {
        std::string answer;
        test::eventually(
            [&] {
                answer = database->scalar("SELECT Antwort FROM e_send WHERE LFNr = " + lfnr);
                return answer != "empty";
            },
            10s);
        return answer;
    }

    // Device 6 at 127.0.0.1 with CPU id 11 22 33 44 and DN 1, its adapter record naming `port`.
    void addDevice(int port) {
        addLanDevice(6, " 20");
        database->exec("UPDATE ausweisdatei SET uidCpu = '" + kUid + "', subDevice = 1 WHERE Adresse = 6");
        std::string record;
        for (int i = 0; i < 24; ++i) record += format(" %02X", i == 21 ? port & 0xFF : i == 22 ? port >> 8 : 0);
        database->exec("UPDATE xportdoors SET Record_D0 = '" + record + "'");
    }

    std::unique_ptr<test::ChildProcess> startGateway() {
        const auto& s = database->server();
        return std::make_unique<test::ChildProcess>(std::vector<std::string>{program.file("quelnet")},
                                                    std::vector<std::string>{"ODBCSYSINI=" + s.odbcSysIni,
                                                                             "ODBCINI=" + s.odbcIni});
    }

    test::TempDir program;
    std::unique_ptr<test::ChildProcess> sim;
};

TEST_P(EqorEndToEnd, StatusRequestAnswerAcknowledgementAndCommandRow) {
    const int simPort = startSimulator();
    ASSERT_GT(simPort, 0) << sim->output() << sim->errors();
    addDevice(simPort);
    const std::string before = database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 6");
    auto gateway = startGateway();
    ASSERT_TRUE(gateway->waitForOutput("Sende Thread wurde gestartet.", 20s)) << gateway->output();

    // The first frame at the device is its status request with FC 1.
    ASSERT_TRUE(sim->waitForOutput("frame", 10s)) << sim->output() << gateway->output();
    const std::string first = sim->output().substr(sim->output().find("frame"));
    EXPECT_EQ(first.substr(0, first.find('\n')), "frame 10 01 44 33 22 11 01 00 00 00 01 44 01 01 10 04 86 3E");
    // The device's 'X' answer goes out, is stored and acknowledged with the exact frame.
    EXPECT_TRUE(sim->waitForOutput("tx 11:22:33:44:01 01 00 00 00 44 33 22 11 01 58 20 01 00 01\n", 5s))
        << sim->output();
    // The parser's debug line of the received bytes (rs232Debug 1), and with an
    // odd LanDebug the whole frame in the monitor before its check.
    EXPECT_TRUE(gateway->waitForOutput("EqorParser 10 01 01 00 00 00 44 33 22 11 01 58 20 01 00 01 10 04", 5s))
        << gateway->output();
    EXPECT_TRUE(gateway->waitForOutput("EQOR Rahmen IP:127.0.0.1 10 01 01 00 00 00 44 33 22 11 01 58 20 01 00 01 10 04", 5s))
        << gateway->output();
    EXPECT_TRUE(sim->waitForOutput("frame 10 01 44 33 22 11 01 00 00 00 01 51 01 01 10 04 D3 66\n", 5s))
        << sim->output() << gateway->output();
    std::string status;
    EXPECT_TRUE(test::eventually(
        [&] {
            status = database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 6");
            return status != before && status.find(" 58 20 01 00 01") != std::string::npos;
        },
        5s))
        << status;
    EXPECT_TRUE(test::eventually([&] { return database->count("monitor WHERE Text LIKE '-> %'") >= 1; }, 5s))
        << gateway->output();

    // A command row for the device: its frame reaches the device, its 'Q' is the row's answer.
    const std::string answer = answerOfRow(queueRow('L', " 01 10"));
    ASSERT_NE(answer, "empty") << sim->output() << gateway->output();
    // 01 00 00 00 44 33 22 11 FC 'Q' 20 01: the device's acknowledgement with the command's FC.
    EXPECT_EQ(answer.substr(0, 24), " 01 00 00 00 44 33 22 11") << answer;
    EXPECT_EQ(answer.substr(27), " 51 20 01") << answer;
    EXPECT_NE(sim->output().find(" 4C 01 01 01 10 10"), std::string::npos) << sim->output();  // the doubled DLE

    gateway->write("B");
    EXPECT_EQ(gateway->waitExit(15s), 0) << gateway->output();
    const std::string log = test::readFile(program.file(kLogFileName));
    EXPECT_NE(log.find("EQOR <- IP:127.0.0.1"), std::string::npos);
    EXPECT_EQ(log.find(kKey), std::string::npos);
}

// Information rows that carry no information leave the door where it is:
// each is answered through the device, and a command after them as well.
TEST_P(EqorEndToEnd, InformationRowsWithoutDataKeepTheDoorReachable) {
    const int simPort = startSimulator();
    ASSERT_GT(simPort, 0) << sim->output() << sim->errors();
    addDevice(simPort);
    auto gateway = startGateway();
    ASSERT_TRUE(gateway->waitForOutput("Sende Thread wurde gestartet.", 20s)) << gateway->output();
    ASSERT_TRUE(sim->waitForOutput("frame 10 01 44 33 22 11 01 00 00 00 01 51 01 01 10 04 D3 66\n", 10s))
        << sim->output() << gateway->output();
    auto row = [&](char type, const std::string& data) {
        const std::string answer = answerOfRow(queueRow(type, data));
        EXPECT_NE(answer, "empty") << type << "\n" << sim->output() << gateway->output();
        return answer;
    };
    row('Z', {});
    row('w', {});
    // 01 00 00 00 44 33 22 11 FC 'Q' 20 01: the device's acknowledgement of the command.
    const std::string answer = row('L', " 01 10");
    EXPECT_EQ(answer.substr(0, 24), " 01 00 00 00 44 33 22 11") << answer;
    EXPECT_EQ(answer.substr(27), " 51 20 01") << answer;
    gateway->write("B");
    EXPECT_EQ(gateway->waitExit(15s), 0) << gateway->output();
}

// A door state the device sends on its own while a command waits for its
// late acknowledgement: the command goes out once and takes its own 'Q'.
TEST_P(EqorEndToEnd, CommandIsSentOnceAcrossADoorStateReport) {
    setLanParam("TlgTimeout", "4");  // at least 3 s: no repeat by time-out within the late answer
    const int simPort = startSimulator();
    ASSERT_GT(simPort, 0) << sim->output() << sim->errors();
    addDevice(simPort);
    auto gateway = startGateway();
    ASSERT_TRUE(gateway->waitForOutput("Sende Thread wurde gestartet.", 20s)) << gateway->output();
    ASSERT_TRUE(sim->waitForOutput("frame 10 01 44 33 22 11 01 00 00 00 01 51 01 01 10 04 D3 66\n", 10s))
        << sim->output() << gateway->output();
    sim->write("set 11:22:33:44:01 late 1000\n");
    ASSERT_TRUE(sim->waitForOutput("ok set 11:22:33:44:01 late 1000", 5s)) << sim->output();

    const std::string lfnr = queueRow('L', " 01 10");
    auto commandsSeen = [&] {
        size_t n = 0;
        const std::string out = sim->output();
        for (size_t at = out.find(" 4C 01 01 01 10 10"); at != std::string::npos; at = out.find(" 4C 01 01 01 10 10", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(test::eventually([&] { return commandsSeen() >= 1; }, 10s)) << sim->output();
    // The door state report: to this gateway, from the device, a frame counter of its own.
    EQorTelegram report(std::uint8_t{'V'});
    report.setAddress(pcUidBytes(" 00 00 00 01"));
    report.setSource(uidBytes(kUid));
    report.setFC(0x30);
    report.setGK(0x20);
    report.setDN(1);
    report.setDataText(" 00 01");
    sim->write("send 11:22:33:44:01" + report.hexText() + "\n");
    const std::string answer = answerOfRow(lfnr);
    ASSERT_NE(answer, "empty") << sim->output() << gateway->output();
    EXPECT_EQ(answer.substr(27), " 51 20 01") << answer;
    EXPECT_EQ(commandsSeen(), 1u) << sim->output();
    // The report came while the command waited.
    const std::string out = sim->output();
    EXPECT_LT(out.find(" 30 56 20 01 00 01\n"), out.find(" 51 20 01\n")) << out;
    // The report was taken: acknowledged with its own frame counter.
    EXPECT_TRUE(sim->waitForOutput("rx 11:22:33:44:01 44 33 22 11 01 00 00 00 30 51", 5s)) << sim->output();
    gateway->write("B");
    EXPECT_EQ(gateway->waitExit(15s), 0) << gateway->output();
}

INSTANTIATE_TEST_SUITE_P(PlainAndAes, EqorEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Aes" : "Plain"; });

}  // namespace
}  // namespace quelnet
