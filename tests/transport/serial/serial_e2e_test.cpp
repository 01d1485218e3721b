// The gateway process with the RS232 adapter channel, the private database
// server and the device simulator on the other end of a serial line (two
// pseudo-terminals linked back to back): a `send` row reaches the device as
// its exact Qor frame and an `e_send` row its EQor device on the same line,
// both answers land in their rows; the line taken away and brought back is
// reported once and carries traffic again.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/messages.h"
#include "telegram/device_address.h"
#include "telegram/eqor_telegram.h"
#include "tests/gateway/engine_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/pty_line.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

class SerialEndToEnd : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        installGatewayProgram(program);
        setGatewayParams("Communication = 0, LanOn = 0");
        cable = std::make_unique<test::PtyBridge>(program.file("ttyGateway"), program.file("ttyDevices"));
        ASSERT_TRUE(cable->ok());
        setSerialParam("ComDevice", program.file("ttyGateway"));
        setSerialParam("TimeLive", "0");
        setSerialParam("TlgTimeout", "1");
        setSerialParam("TlgRepeatNumber", "1");
        addLanDevice(6, " 04");
        addLanDevice(7, " 20");
        database->exec("UPDATE ausweisdatei SET uidCpu = ' 11 22 33 44', subDevice = 1 WHERE Adresse = 7");
    }
    void TearDown() override {
        gateway.reset();
        sim.reset();
        cable.reset();
        EngineTest::TearDown();
    }
    void setSerialParam(const std::string& name, const std::string& value) {
        database->exec("DELETE FROM communication_param WHERE Driver = 'RS232' AND Param_Name = '" + name +
                       "' AND Computer = " + me);
        database->exec("INSERT INTO communication_param (Computer, Driver, Param_Name, Value) VALUES (" + me +
                       ", 'RS232', '" + name + "', " + comm->db().quote(value) + ")");
    }
    void start() {
        sim = std::make_unique<test::ChildProcess>(std::vector<std::string>{
            test::buildDir() + "/qor_device_sim", "--serial", program.file("ttyDevices"), "--device", "00:05:gk=04",
            "--eqor", "11223344:gk=20"});
        ASSERT_TRUE(sim->waitForOutput("ready serial", 10s)) << sim->output() << sim->errors();
        const auto& s = database->server();
        gateway = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{program.file("quelnet")},
            std::vector<std::string>{"ODBCSYSINI=" + s.odbcSysIni, "ODBCINI=" + s.odbcIni});
        ASSERT_TRUE(gateway->waitForOutput("COM1 ist mit RS232 Adapter verbunden.", 20s)) << gateway->output();
    }
    int queueEqor() {
        EQorTelegram t('O');
        t.setAddress(uidBytes(" 11 22 33 44"));
        t.setSource(pcUidBytes(" 00 00 00 01"));
        t.setGK(1);
        t.setDN(1);
        t.setDataText(" 01");
        database->exec("INSERT INTO e_send (Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES ('" +
                       t.hexText() + "', 'empty', 0, 1, " + me + ", 7)");
        return std::stoi(database->scalar("SELECT MAX(LFNr) FROM e_send"));
    }
    bool eqorAnswered(int lfnr) {
        return test::eventually(
            [&] { return database->scalar("SELECT Antwort FROM e_send WHERE LFNr = " + std::to_string(lfnr)) != "empty"; },
            10s);
    }

    test::TempDir program;
    std::unique_ptr<test::PtyBridge> cable;
    std::unique_ptr<test::ChildProcess> sim;
    std::unique_ptr<test::ChildProcess> gateway;
};

TEST_F(SerialEndToEnd, QorAndEqorDevicesOnOneLineTheLineTakenAwayAndBack) {
    start();
    const int row = queue(" 00 05 00 4F 04 01");
    const int eRow = queueEqor();
    ASSERT_TRUE(waitForAnswer(row, 10s)) << sim->output() << gateway->output();
    // The device saw the exact telegram, and answered with its frame counter.
    const std::string answer = answerOf(row);
    ASSERT_EQ(answer.size(), 15u);
    EXPECT_EQ(answer.substr(9), " 51 04");
    EXPECT_TRUE(sim->output().find("rx 00:05 00 05" + answer.substr(6, 3) + " 4F 04 01") != std::string::npos)
        << sim->output();
    ASSERT_TRUE(eqorAnswered(eRow)) << sim->output();
    EXPECT_TRUE(sim->waitForOutput("tx eqor", 1s));

    // The cable goes: one report, no matter how long it stays away.
    cable->hangUp();
    ASSERT_TRUE(gateway->waitForOutput("Fehler beim lesen der COM1 Schnittstelle", 5s)) << gateway->output();
    ASSERT_TRUE(sim->waitForOutput("hangup", 5s));
    std::this_thread::sleep_for(4s);
    const auto countOf = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(countOf(gateway->output(), "Fehler beim lesen der COM1 Schnittstelle"), 1u);

    // It comes back: traffic within 5 s.
    cable->reconnect();
    ASSERT_TRUE(gateway->waitForCount("COM1 ist mit RS232 Adapter verbunden.", 2, 5s)) << gateway->output();
    ASSERT_TRUE(sim->waitForCount("ready serial", 2, 5s));
    const int again = queue(" 00 05 00 4F 04 02");
    ASSERT_TRUE(waitForAnswer(again, 10s)) << sim->output() << gateway->output();
    EXPECT_EQ(answerOf(again).substr(9), " 51 04");

    // Shut-down: the read thread ends and the port is let go.
    gateway->write("B");
    EXPECT_TRUE(gateway->waitForOutput(std::string(messageText(9042)), 5s)) << gateway->output();
    EXPECT_TRUE(gateway->waitForOutput("Quelnet wurde von COM 1  Schnittstelle getrennt.", 5s));
    EXPECT_EQ(gateway->waitExit(15s), 0) << gateway->output();
}

}  // namespace
}  // namespace quelnet
