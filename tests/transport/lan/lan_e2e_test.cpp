// The gateway process, the private database server and the device simulator
// on loopback: a queued telegram reaches the device as its exact frame and
// the device's answer lands in the row; a device that never answers gets the
// NACK; alarm bits of unsolicited status telegrams reach Historie and are
// acknowledged when they clear; answers from a foreign address or with a
// wrong check change nothing; status polling fills the status table. Plain
// and AES-wrapped datagrams. The metrics endpoint, read while this happens,
// counts each of these steps.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "base/log_file.h"
#include "base/messages.h"
#include "tests/gateway/engine_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/http_get.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

// The metric names and the labels that the shipped Grafana dashboard and
// Prometheus alert rules use ("instance" and "job" are Prometheus' own).
std::pair<std::set<std::string>, std::set<std::string>> contribMetricsAndLabels() {
    std::set<std::string> metrics, labels;
    const std::regex metric(R"(\bquelnet_[a-z_]+\b)"), by(R"(\bby \(([^)]*)\))"), label(R"([a-z_]+)");
    for (const char* file : {"contrib/grafana/quelnet-dashboard.json", "contrib/prometheus/quelnet-alerts.yml"}) {
        const std::string text = test::readFile(test::sourceDir() + "/" + file);
        EXPECT_FALSE(text.empty()) << file;
        for (std::sregex_iterator m(text.begin(), text.end(), metric), end; m != end; ++m) metrics.insert(m->str());
        for (std::sregex_iterator b(text.begin(), text.end(), by), end; b != end; ++b) {
            const std::string list = (*b)[1];
            for (std::sregex_iterator l(list.begin(), list.end(), label); l != end; ++l)
                if (l->str() != "instance" && l->str() != "job") labels.insert(l->str());
        }
    }
    return {metrics, labels};
}

const char* kKey = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";

// The Qor frame of a telegram: 10 02, content with 10 doubled, 10 03, XOR of the stuffed content.
std::string qorFrameHex(const std::vector<int>& content) {
    std::vector<int> stuffed;
    for (int b : content) {
        stuffed.push_back(b);
        if (b == 0x10) stuffed.push_back(b);
    }
    int check = 0;
    for (int b : stuffed) check ^= b;
    std::string out = " 10 02";
    for (int b : stuffed) out += format(" %02X", b);
    return out + format(" 10 03 %02X", check);
}

// How many "rx HH:LL <telegram>" lines of the simulator carry type `typeHex` (the telegram's fourth byte).
size_t receivedTypeCount(const std::string& out, const std::string& typeHex) {
    std::istringstream lines(out);
    size_t n = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag, address, b0, b1, fc, type;
        if (words >> tag >> address >> b0 >> b1 >> fc >> type && tag == "rx" && type == typeHex) ++n;
    }
    return n;
}

class LanEndToEnd : public test::EngineTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        metricsPort = test::freeLoopbackPort(SOCK_STREAM);
        installGatewayProgram(program, "MetricsPort=" + std::to_string(metricsPort) + "\nStatisticInterval=1\n");
        gatewayPort = test::freeLoopbackPort(SOCK_DGRAM);
        setLanParam("LanPort", std::to_string(gatewayPort));
        setLanParam("LanPortEqor", std::to_string(test::freeLoopbackPort(SOCK_DGRAM)));
        setLanParam("LanPortWum", std::to_string(test::freeLoopbackPort(SOCK_DGRAM)));
        setLanParam("TimeLive", "0");  // no status polling
        setLanParam("TlgTimeout", "1");
        setLanParam("TlgRepeatNumber", "1");
        setLanParam("LanAesOn", aes() ? "1" : "0");
        setLanParam("LanAesLenght", "16");
        setLanParam("LanAesKey", kKey);
    }

    bool aes() const { return GetParam(); }

    // Starts the simulator with devices 00:05 (answers, status `status05`), 00:06 (never answers); the devices' port.
    int startSimulator(const std::string& status05 = "00 00 00") {
        std::vector<std::string> argv = {test::buildDir() + "/qor_device_sim", "--port", "0", "--frames",
                                         "--device", "00:05:gk=02:x=" + status05, "--device", "00:06:gk=02",
                                         "--never-answer", "00:06",
                                         "--gateway", "127.0.0.1:" + std::to_string(gatewayPort)};
        if (aes()) argv.insert(argv.end(), {"--aes-len", "16", "--aes-key", kKey});
        sim = std::make_unique<test::ChildProcess>(argv);
        if (!sim->waitForOutput("ready ", 10s)) return -1;
        const std::string out = sim->output();
        const std::string ready = "ready 127.0.0.1:";
        const size_t at = out.find(ready);
        if (at == std::string::npos) return -1;
        return std::atoi(out.c_str() + at + ready.size());
    }

    // Devices 6 and 7 (addresses 00 05 and 00 06) at 127.0.0.1, their adapter record naming `port`.
    void addDevices(int port) {
        addLanDevice(6, " 02");
        addLanDevice(7, " 02");
        std::string record;
        for (int i = 0; i < 24; ++i) record += format(" %02X", i == 21 ? port & 0xFF : i == 22 ? port >> 8 : 0);
        database->exec("UPDATE xportdoors SET Record_D0 = '" + record + "'");
    }

    std::unique_ptr<test::ChildProcess> startGateway() {
        const auto& s = database->server();
        auto p = std::make_unique<test::ChildProcess>(std::vector<std::string>{program.file("quelnet")},
                                                      std::vector<std::string>{"ODBCSYSINI=" + s.odbcSysIni,
                                                                               "ODBCINI=" + s.odbcIni});
        return p;
    }

    long openAlarms() { return database->count("Historie WHERE Adresse = 6 AND Quitung IS NULL"); }

    // A sample of the gateway's metrics endpoint (-1: not in the body, -2: no answer).
    long long metric(const std::string& series) {
        const auto body = test::httpGet(metricsPort);
        return body ? test::sampleValue(*body, series) : -2;
    }
    // The LAN series of Qor devices of `name`, with `more` labels after them.
    static std::string lanQor(const std::string& name, const std::string& more = {}) {
        return name + R"({channel="lan",device="qor")" + more + "}";
    }
    // Waits until the sample reaches `value`; its last reading when it does not.
    long long metricReaches(const std::string& series, long long value) {
        long long last = -2;
        test::eventually([&] { return (last = metric(series)) >= value; }, 5s);
        return last;
    }

    test::TempDir program;
    int gatewayPort = 0;
    int metricsPort = 0;
    std::unique_ptr<test::ChildProcess> sim;
};

TEST_P(LanEndToEnd, CommandAnswerNackAlarmsAndRejectedDatagrams) {
    const int simPort = startSimulator();
    ASSERT_GT(simPort, 0) << sim->output() << sim->errors();
    addDevices(simPort);
    auto gateway = startGateway();
    ASSERT_TRUE(gateway->waitForOutput(formatMessage(7123, gatewayPort), 20s)) << gateway->output();
    ASSERT_TRUE(gateway->waitForOutput("Sende Thread wurde gestartet.", 10s)) << gateway->output();
    ASSERT_TRUE(gateway->waitForOutput(format("Metriken unter http://127.0.0.1:%d/metrics.", metricsPort), 10s))
        << gateway->output();
    const long long sentAtStart = metric(lanQor("quelnet_telegrams_sent_total"));
    ASSERT_GE(sentAtStart, 0);

    // A command to 00 05: the exact frame at the device, its 'Q' in the row, both monitor lines.
    const int row = queue(" 00 05 00 4F 02 01");
    ASSERT_TRUE(sim->waitForOutput("rx 00:05", 10s)) << sim->output() << gateway->output();
    std::string simOut = sim->output();
    const std::string rx = "rx 00:05 00 05 ";
    const size_t at = simOut.find(rx);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(simOut.substr(at + rx.size() + 2, 10), " 4F 02 01\n") << simOut;
    const int fc = std::stoi(simOut.substr(at + rx.size(), 2), nullptr, 16);
    EXPECT_NE(simOut.find("frame" + qorFrameHex({0x00, 0x05, fc, 0x4F, 0x02, 0x01}) + "\n"), std::string::npos)
        << simOut;
    ASSERT_TRUE(waitForAnswer(row, 5s)) << gateway->output();
    EXPECT_EQ(answerOf(row), format(" 00 05 %02X 51 02", fc));
    EXPECT_TRUE(test::eventually([&] { return database->count("monitor WHERE text LIKE '<- %'") >= 1; }, 5s));
    EXPECT_TRUE(test::eventually([&] { return database->count("monitor WHERE text LIKE '-> %'") >= 1; }, 5s));
    EXPECT_GE(metricReaches(lanQor("quelnet_telegrams_sent_total"), sentAtStart + 1), sentAtStart + 1);
    EXPECT_GE(metricReaches(lanQor("quelnet_telegrams_answered_total"), 1), 1);
    EXPECT_GE(metricReaches(lanQor("quelnet_telegrams_received_total"), 1), 1);
    EXPECT_GE(metricReaches(R"(quelnet_queue_rows_read_total{queue="send"})", 1), 1);
    EXPECT_GE(metricReaches(R"(quelnet_queue_rows_answered_total{queue="send"})", 1), 1);
    EXPECT_GT(metric("quelnet_db_statements_total"), 0);

    // Every series the dashboard and the alert rules read is exported, with the labels they group by.
    {
        const auto body = test::httpGet(metricsPort);
        ASSERT_TRUE(body);
        const auto [metrics, labels] = contribMetricsAndLabels();
        EXPECT_GE(metrics.size(), 10u);
        for (const auto& name : metrics)
            EXPECT_TRUE(std::regex_search(*body, std::regex("(^|\n)" + name + "[{ ]"))) << name << " is not exported";
        for (const auto& name : labels) EXPECT_NE(body->find(name + "=\""), std::string::npos) << "label " << name;
    }

    // An alarm bit in an unsolicited status: a Historie row, and the device's status row; cleared: acknowledged.
    sim->write("status 00:05 20 01\n");
    ASSERT_TRUE(test::eventually([&] { return openAlarms() == 1; }, 5s)) << gateway->output();
    // The gateway's 'Q' to the status.
    EXPECT_TRUE(test::eventually([&] { return receivedTypeCount(sim->output(), "51") >= 1; }, 5s)) << sim->output();
    sim->write("status 00:05 00 00\n");
    ASSERT_TRUE(test::eventually([&] { return openAlarms() == 0; }, 5s)) << gateway->output();
    EXPECT_EQ(database->count("Historie WHERE Adresse = 6 AND Alarmart = ' 20 01' AND Quitung IS NOT NULL"), 1);

    // From a foreign address and with a wrong check: nothing changes.
    const size_t acknowledged = receivedTypeCount(sim->output(), "51");
    sim->write("set 00:05 foreign\n");
    sim->write("status 00:05 80 00\n");
    ASSERT_TRUE(gateway->waitForOutput("IP:127.0.0.2", 5s)) << gateway->output();
    EXPECT_EQ(metricReaches(lanQor("quelnet_telegrams_dropped_total", R"(,reason="foreign_sender")"), 1), 1);
    sim->write("set 00:05 bad-check\n");
    sim->write("status 00:05 80 00\n");
    ASSERT_TRUE(gateway->waitForOutput(std::string(messageText(7016)), 5s)) << gateway->output();
    EXPECT_EQ(metricReaches(lanQor("quelnet_telegrams_dropped_total", R"(,reason="bad_check")"), 1), 1);
    // A good status behind them: once it is acknowledged, the two before it were worked off.
    sim->write("set 00:05 normal\n");
    sim->write("status 00:05 00 00\n");
    ASSERT_TRUE(test::eventually([&] { return receivedTypeCount(sim->output(), "51") > acknowledged; }, 5s))
        << sim->output() << gateway->output();
    EXPECT_EQ(receivedTypeCount(sim->output(), "51"), acknowledged + 1);  // neither dropped status was acknowledged
    EXPECT_EQ(database->count("Historie WHERE Adresse = 6 AND Alarmart = ' 80 00'"), 0);
    EXPECT_EQ(openAlarms(), 0);
    EXPECT_EQ(database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 6").find(" 80 00"), std::string::npos);

    // 00 06 never answers: sent 1 + TlgRepeatNumber times, then the NACK.
    const long long sentBeforeSilent = metric(lanQor("quelnet_telegrams_sent_total"));
    EXPECT_EQ(metric(lanQor("quelnet_telegrams_timed_out_total")), 0);
    EXPECT_EQ(metric(lanQor("quelnet_devices_offline")), 0);
    const int silent = queue(" 00 06 00 4F 02 01");
    ASSERT_TRUE(waitForAnswer(silent, 15s)) << gateway->output();
    EXPECT_EQ(answerOf(silent).substr(answerOf(silent).size() - 6), " 01 02");
    std::string out = sim->output();
    size_t sends = 0;
    for (size_t at = 0; (at = out.find("rx 00:06", at)) != std::string::npos; ++at) ++sends;
    EXPECT_EQ(sends, 2u) << out;
    EXPECT_EQ(metricReaches(lanQor("quelnet_telegrams_timed_out_total"), 1), 1);
    EXPECT_EQ(metric(lanQor("quelnet_telegrams_repeated_total")), 1);
    EXPECT_EQ(metric(lanQor("quelnet_telegrams_sent_total")), sentBeforeSilent + 2);
    EXPECT_EQ(metricReaches(lanQor("quelnet_devices_offline"), 1), 1);

    gateway->write("B");
    EXPECT_EQ(gateway->waitExit(15s), 0) << gateway->output();
    const std::string log = test::readFile(program.file(kLogFileName));
    EXPECT_NE(log.find("<- "), std::string::npos);
    EXPECT_NE(log.find("-> "), std::string::npos);
    EXPECT_EQ(log.find(kKey), std::string::npos);
    EXPECT_NE(log.find("Statistik: gesendet="), std::string::npos);
}

TEST_P(LanEndToEnd, StatusPollingFillsTheStatusTable) {
    setLanParam("TimeLive", "60");  // a new device is polled at once
    const int simPort = startSimulator("20 01");
    ASSERT_GT(simPort, 0) << sim->output() << sim->errors();
    addDevices(simPort);
    auto gateway = startGateway();
    ASSERT_TRUE(gateway->waitForOutput("Sende Thread wurde gestartet.", 20s)) << gateway->output();

    // The 'D' request reaches the device; its 'X' answer becomes the status row and its alarm bit an open alarm.
    ASSERT_TRUE(test::eventually([&] { return receivedTypeCount(sim->output(), "44") >= 1; }, 10s)) << sim->output();
    std::string status;
    ASSERT_TRUE(test::eventually(
        [&] {
            status = database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 6");
            return status.size() > 12 && status.substr(status.size() - 6) == " 20 01";
        },
        10s))
        << status << "\n" << gateway->output();
    EXPECT_EQ(status.substr(0, 6), " 00 05");
    EXPECT_EQ(status.substr(9, 3), " 58");
    EXPECT_TRUE(test::eventually([&] { return openAlarms() == 1; }, 5s)) << gateway->output();
    // The silent device is polled too.
    EXPECT_TRUE(test::eventually([&] { return receivedTypeCount(sim->output(), "44") >= 2; }, 10s)) << sim->output();

    gateway->write("B");
    EXPECT_EQ(gateway->waitExit(15s), 0) << gateway->output();
}

INSTANTIATE_TEST_SUITE_P(PlainAndAes, LanEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Aes" : "Plain"; });

}  // namespace
}  // namespace quelnet
