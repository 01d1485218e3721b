// Wum devices end to end: the gateway process, the private database server
// and the simulator playing a Wum device on loopback. The status request is
// exact on the wire, AES-wrapped only when both LanAesOn and WumAes are 1;
// the device's report lands in the status table with a "-> " line.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <sstream>

#include "base/log_file.h"
#include "base/messages.h"
#include "tests/gateway/engine_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

const char* kKey = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";

struct Mode {
    const char* name;
    int lanAesOn;
    int wumAes;
    bool wrapped() const { return lanAesOn == 1 && wumAes == 1; }
};

// The words of the first line of `out` that starts with `tag`.
std::vector<std::string> firstLine(const std::string& out, const std::string& tag) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(tag + " ", 0) != 0) continue;
        std::istringstream words(line.substr(tag.size()));
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        return w;
    }
    return {};
}

class WumEndToEnd : public test::EngineTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // With the parser's debug dump and the frames in the monitor.
        installGatewayProgram(program, "WumAes=" + std::to_string(GetParam().wumAes) + "\n", "LanDebug=1\nrs232Debug=1\n");
        setLanParam("LanPort", std::to_string(test::freeLoopbackPort(SOCK_DGRAM)));
        setLanParam("LanPortEqor", std::to_string(test::freeLoopbackPort(SOCK_DGRAM)));
        setLanParam("LanPortWum", std::to_string(test::freeLoopbackPort(SOCK_DGRAM)));
        setLanParam("TimeLive", "60");  // a new device is asked for its status at once
        setLanParam("StatusTimeout", "30");
        setLanParam("LanAesOn", std::to_string(GetParam().lanAesOn));
        setLanParam("LanAesLenght", "16");
        setLanParam("LanAesKey", kKey);
    }

    // The simulator with Wum device 02 reporting 00 05; its port, or -1.
    int startSimulator() {
        std::vector<std::string> argv = {test::buildDir() + "/qor_device_sim", "--protocol", "wum", "--port", "0",
                                         "--frames", "--device", "02:x=00 05"};
        if (GetParam().wrapped()) argv.insert(argv.end(), {"--aes-len", "16", "--aes-key", kKey});
        sim = std::make_unique<test::ChildProcess>(argv);
        if (!sim->waitForOutput("ready ", 10s)) return -1;
        const std::string ready = "ready 127.0.0.1:";
        const size_t at = sim->output().find(ready);
        return at == std::string::npos ? -1 : std::atoi(sim->output().c_str() + at + ready.size());
    }

    // Device 6 of type code 31 behind an adapter whose record names the simulator's `port`.
    void addDevice(int port) {
        addLanDevice(6, " 31");
        std::string record;
        for (int i = 0; i < 24; ++i) record += format(" %02X", i == 21 ? port & 0xFF : i == 22 ? port >> 8 : 0);
        database->exec("UPDATE xportdoors SET Record_D0 = '" + record + "'");
    }

    test::TempDir program;
    std::unique_ptr<test::ChildProcess> sim;
};

TEST_P(WumEndToEnd, StatusRequestOnTheWireAndTheReportInTheStatusTable) {
    const int simPort = startSimulator();
    ASSERT_GT(simPort, 0) << sim->output() << sim->errors();
    addDevice(simPort);
    const auto& s = database->server();
    test::ChildProcess gateway({program.file("quelnet")}, {"ODBCSYSINI=" + s.odbcSysIni, "ODBCINI=" + s.odbcIni});
    ASSERT_TRUE(gateway.waitForOutput("Sende Thread wurde gestartet.", 20s)) << gateway.output();

    ASSERT_TRUE(sim->waitForOutput("frame", 10s)) << sim->output() << gateway.output();
    EXPECT_EQ(firstLine(sim->output(), "frame"),
              (std::vector<std::string>{"02", "02", "01", "04", "51", "12", "00", "00", "00", "01", "48", "E4"}));
    const auto datagram = firstLine(sim->output(), "datagram");
    if (GetParam().wrapped()) {
        ASSERT_EQ(datagram.size(), 34u) << sim->output();
        EXPECT_EQ(datagram[16] + " " + datagram[17], "00 0C");
    } else {
        EXPECT_TRUE(datagram.empty()) << sim->output();
    }
    // The report: stored with its check bytes, and a "-> " line.
    EXPECT_TRUE(sim->waitForOutput("tx 02 01 02 02 51 13 00 05\n", 5s)) << sim->output();
    // The parser's debug line of the received bytes, and the whole frame in the monitor before its check.
    EXPECT_TRUE(gateway.waitForOutput("WumParser 02 01 02 02 51 13 00 05", 5s)) << gateway.output();
    EXPECT_TRUE(gateway.waitForOutput("WUM Rahmen IP:127.0.0.1 02 01 02 02 51 13 00 05", 5s)) << gateway.output();
    std::string status;
    EXPECT_TRUE(test::eventually(
        [&] {
            status = database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 6");
            return status == " 01 02 02 51 13 00 05 C8 01";
        },
        5s))
        << status << gateway.output();
    EXPECT_TRUE(test::eventually([&] { return database->count("monitor WHERE Text LIKE '-> %'") >= 1; }, 5s))
        << gateway.output();

    gateway.write("B");
    EXPECT_EQ(gateway.waitExit(15s), 0) << gateway.output();
    EXPECT_EQ(test::readFile(program.file(kLogFileName)).find(kKey), std::string::npos);
}

// After an information row answered by the device's report, the device is
// asked for its status again at every `TimeLive`.
TEST_P(WumEndToEnd, StatusRequestsGoOnAfterAnInformationRow) {
    setLanParam("TimeLive", "2");
    const int simPort = startSimulator();
    ASSERT_GT(simPort, 0) << sim->output() << sim->errors();
    addDevice(simPort);
    const auto& s = database->server();
    test::ChildProcess gateway({program.file("quelnet")}, {"ODBCSYSINI=" + s.odbcSysIni, "ODBCINI=" + s.odbcIni});
    ASSERT_TRUE(gateway.waitForOutput("Sende Thread wurde gestartet.", 20s)) << gateway.output();
    ASSERT_TRUE(sim->waitForOutput("tx 02 01 02 02 51 13 00 05\n", 10s)) << sim->output() << gateway.output();

    // GROUP 'Z': address 00 05, information kind 6, the adapter 127.0.0.1.
    database->exec("INSERT INTO send_wum (Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES "
                   "(' 02 01 08 5A 00 00 05 06 00 7F 00 00 01', 'empty', 0, 1, " + me + ", 6)");
    const std::string lfnr = database->scalar("SELECT MAX(LFNr) FROM send_wum");
    ASSERT_TRUE(test::eventually(
        [&] { return database->scalar("SELECT Antwort FROM send_wum WHERE LFNr = " + lfnr) != "empty"; }, 10s))
        << sim->output() << gateway.output();
    auto requests = [&] {
        size_t n = 0;
        const std::string out = sim->output();
        for (size_t at = out.find("frame 02 02 01 04 51 12"); at != std::string::npos;
             at = out.find("frame 02 02 01 04 51 12", at + 1))
            ++n;
        return n;
    };
    const size_t answered = requests();
    EXPECT_TRUE(test::eventually([&] { return requests() >= answered + 2; }, 10s)) << sim->output();
    gateway.write("B");
    EXPECT_EQ(gateway.waitExit(15s), 0) << gateway.output();
}

INSTANTIATE_TEST_SUITE_P(Modes, WumEndToEnd,
                         ::testing::Values(Mode{"Plain", 0, 0}, Mode{"Aes", 1, 1}, Mode{"AesButNotForWum", 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelnet
