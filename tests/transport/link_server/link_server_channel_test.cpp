// The link-server channel with the engine over the private server and the
// simulated link server: readiness by EvInit, the messages a send makes, the
// received explicit messages, the stop call by version, a server killed and
// started again, and closing while events pour in or wait for the database.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "base/messages.h"
#include "base/settings.h"
#include "platform/peer_credentials.h"
#include "telegram/device_address.h"
#include "telegram/eqor_telegram.h"
#include "telegram/frame.h"
#include "telegram/hex_text.h"
#include "tests/gateway/engine_fixture.h"
#include "tests/support/child_process.h"
#include "tools/link_server/vls_sim.h"
#include "transport/link_server/link_server_channel.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::string hexOf(std::span<const std::uint8_t> b) {
    std::string out;
    for (auto x : b) out += hexByteText(x);
    return out;
}
Bytes bytes(const std::string& hex) {
    Array a;
    parseHexText(hex, a);
    return {a.begin(), a.end()};
}

std::string text(int number) { return std::string(messageText(number)); }

const std::string kNode = " 01 02 03 04 05 06";
const std::string kAddress = " 02 00 00 00 00 03 05 05" + kNode;

class LinkServerEngine : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        std::string error;
        ASSERT_TRUE(sim.listen("unix:" + dir.file("vls.sock"), error)) << error;
        sim.setLonId("AA BB CC DD EE FF");
        setGatewayParams("Communication = 2, LonOn = 1, LanOn = 0");
        setVlsParam("TimeLive", "0");      // no status polling: every message is a queued command's
        setVlsParam("TlgTimeout", "600");  // and none is repeated while a test runs
    }
    void install(LinkServerChannel::Options options = {}) {
        if (options.server.endpoint.empty()) options.server.endpoint = sim.endpoint();
        auto c = std::make_unique<LinkServerChannel>(std::move(options));
        channel = c.get();
        comm->setChannel(ChannelId::LinkServer, std::move(c));
    }
    void setVlsParam(const std::string& name, const std::string& value) {
        database->exec("UPDATE communication_param SET Value = '" + value + "' WHERE Driver = 'VLS' AND Param_Name = '" +
                       name + "' AND Computer = " + me);
    }
    void addLonDevice(int number, const std::string& lonId, const std::string& gk = " 04") {
        database->exec("INSERT INTO parameter (Adresse, LON, Computer) VALUES (" + std::to_string(number) + ", '" + lonId +
                       "', " + me + ")");
        database->exec("INSERT INTO ausweisdatei (Adresse, GK, Firmware) VALUES (" + std::to_string(number) + ", '" + gk +
                       "', '1')");
        database->exec("INSERT INTO status (Adresse, Telegramm, AddressInt) VALUES (" +
                       comm->db().quote(deviceAddressTextOf(number)) + ", ' 11', " + std::to_string(number) + ")");
    }
    std::vector<ExpMessage> sent() const {
        std::vector<ExpMessage> out;
        for (const auto& c : sim.calls())
            if (c.member == vls::kSendExpMessage) out.push_back(c.message);
        return out;
    }
    // The telegram inside a data message (length byte, frame, 00), unframed.
    static Bytes telegramOf(const ExpMessage& m) {
        Bytes frame(m.data.bytes.begin() + 1, m.data.bytes.end() - 1);
        // DLE STX ... DLE ETX check
        Bytes inner(frame.begin() + 2, frame.end() - 3);
        inner.resize(dleUnstuff(inner.data(), inner.size()));
        return inner;
    }
    // The EvExpMsg data of a received Qor telegram: count + 1, the escaped bytes, a check byte.
    static Bytes expMsgData(const Bytes& telegram) {
        Bytes escaped(telegram.size() * 2);
        escaped.resize(dleStuff(telegram.data(), telegram.size(), escaped.data()));
        Bytes data{static_cast<std::uint8_t>(escaped.size() + 1)};
        data.insert(data.end(), escaped.begin(), escaped.end());
        data.push_back(0x00);
        return data;
    }

    sim::VlsSim sim;
    LinkServerChannel* channel = nullptr;
};

TEST_F(LinkServerEngine, InitNonZeroMakesItReadyAndAnswersFlowBack) {
    addLonDevice(6, kNode);
    install();
    ASSERT_TRUE(connectGateway());
    EXPECT_TRUE(output->contains(text(7018)));
    EXPECT_TRUE(output->contains(text(7072)));
    EXPECT_EQ(hexOf(channel->ownLonId().span()), " AA BB CC DD EE FF");
    const int row = queue(" 00 05 00 4F 04 01");
    ASSERT_TRUE(sim.waitForCount(vls::kSendExpMessage, 1, 5s));
    const ExpMessage m = sent()[0];
    EXPECT_EQ(m.serviceType, 2);
    EXPECT_EQ(m.messageCode, 1);
    EXPECT_EQ(hexOf(m.address.bytes), kAddress);
    ASSERT_GE(m.data.bytes.size(), 8u);
    EXPECT_EQ(m.data.bytes[0], m.data.bytes.size() - 2);
    EXPECT_EQ(m.data.bytes.back(), 0x00);
    const Bytes t = telegramOf(m);
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(hexOf(t), " 00 05" + hexByteText(t[2]) + " 4F 04 01");

    // The device's 'Q' with the frame counter of the command answers the row.
    Bytes answer{0x00, 0x05, t[2], 0x51, 0x04};
    sim.sendEvent(sim::expMsgEvent(0, expMsgData(answer)));
    ASSERT_TRUE(waitForAnswer(row, 5s));
    EXPECT_EQ(answerOf(row), hexOf(answer));
}

TEST_F(LinkServerEngine, InitZeroSendsNothingUntilInitComes) {
    addLonDevice(6, kNode);
    sim.setInitOnStart(0u);
    install();
    ASSERT_TRUE(connectGateway());
    EXPECT_TRUE(output->contains(text(7074)));
    EXPECT_FALSE(channel->ready());
    const int row = queue(" 00 05 00 4F 04 01");
    ASSERT_TRUE(waitForRounds(5));
    EXPECT_EQ(sim.countOf(vls::kSendExpMessage), 0u);
    EXPECT_EQ(answerOf(row), "empty");

    sim.sendEvent(sim::initEvent(1));
    EXPECT_TRUE(sim.waitForCount(vls::kSendExpMessage, 1, 5s));
    EXPECT_TRUE(output->contains(text(7072)));
}

TEST_F(LinkServerEngine, WithoutInitTheOpenGoesOnAfterTenSeconds) {
    sim.setInitOnStart(std::nullopt);
    install();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connectGateway());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 9500ms);
    EXPECT_LT(took, 20s);
    EXPECT_FALSE(channel->ready());
    EXPECT_FALSE(output->contains(text(7072)));
    // Read after the wait, as with an EvInit.
    EXPECT_EQ(sim.countOf(vls::kLonId), 1u);
}

TEST_F(LinkServerEngine, SettingsNameTheServerAndItsStartCommand) {
    const std::string endpoint = "unix:" + dir.file("started.sock");
    setSetting("Quelnet", "VlsEndpoint", endpoint);
    comm->setChannel(ChannelId::LinkServer, std::make_unique<LinkServerChannel>());
    // Nothing listens there and there is no command: the channel stays closed.
    EXPECT_FALSE(connectGateway());
    EXPECT_TRUE(output->contains(text(7014)));
    EXPECT_FALSE(output->contains(text(7018)));
    comm->disconnect();

    // The command starts the server (the simulator, gone again with its connection).
    setSetting("Quelnet", "VlsServerCommand",
               "\"" + test::buildDir() + "/vls-sim\" " + endpoint + " --quiet --exit-on-disconnect");
    ASSERT_TRUE(connectGateway());
    EXPECT_TRUE(output->contains(text(7018)));
    EXPECT_TRUE(output->contains(text(7072)));
    comm->disconnect();
    EXPECT_TRUE(output->contains(text(7017)));
}

TEST_F(LinkServerEngine, ServerOfAnotherUserIsNotSpokenTo) {
    setSetting("Quelnet", "VlsServerUid", std::to_string(ownUid() + 1));
    install();
    EXPECT_FALSE(connectGateway());
    EXPECT_TRUE(output->contains("accepted is " + std::to_string(ownUid() + 1) + " (VlsServerUid)"));
    EXPECT_TRUE(output->contains(text(7014)));
    EXPECT_FALSE(output->contains(text(7018)));
    EXPECT_TRUE(sim.calls().empty());
    comm->disconnect();
}

TEST_F(LinkServerEngine, SendTable) {
    addLonDevice(6, kNode);
    addLonDevice(7, " 00 00 00 00 00 00 00");  // a LON id that counts as empty
    addLonDevice(8, " 0A 0B 0C 0D 0E 0F");
    install();
    ASSERT_TRUE(connectGateway());
    struct Case {
        const char* what;
        std::string telegram;
        bool sends;
        std::function<void(const ExpMessage&)> check;
        std::string answer;  // the row's answer when no message goes out
    };
    const Case cases[] = {
        // Device 8 is connected to the LON node in the information value.
        {"connect message", " 00 07 00 5A 04 00 00 05 00 11 22 33 44 55 66", true,
         [](const ExpMessage& m) {
             EXPECT_EQ(m.serviceType, 0);
             EXPECT_EQ(m.messageCode, 0);
             EXPECT_EQ(hexOf(m.address.bytes), " 02 00 00 00 00 03 05 05 11 22 33 44 55 66");
             // own LON id, destination, frame counter
             ASSERT_EQ(m.data.bytes.size(), 9u);
             EXPECT_EQ(hexOf(std::span(m.data.bytes).first(8)), " AA BB CC DD EE FF 00 07");
         },
         ""},
        {"data message", " 00 05 00 4F 04 01 02", true,
         [](const ExpMessage& m) {
             EXPECT_EQ(m.serviceType, 2);
             EXPECT_EQ(m.messageCode, 1);
             EXPECT_EQ(hexOf(m.address.bytes), kAddress);
             const Bytes t = telegramOf(m);
             EXPECT_EQ(hexOf(std::span(t).subspan(3)), " 4F 04 01 02");
         },
         ""},
        {"empty LON id", " 00 06 00 4F 04 01", false, nullptr, " 00 00 00 4E 01 01 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = sim.countOf(vls::kSendExpMessage);
        const int row = queue(c.telegram);
        if (c.sends) {
            ASSERT_TRUE(sim.waitForCount(vls::kSendExpMessage, before + 1, 5s));
            c.check(sent().back());
            EXPECT_EQ(answerOf(row), "empty");  // the device's answer completes it
            database->exec("UPDATE send SET Antwort = 'done' WHERE LFNr = " + std::to_string(row));
        } else {
            ASSERT_TRUE(waitForAnswer(row, 5s));
            EXPECT_EQ(answerOf(row), c.answer);
            ASSERT_TRUE(waitForRounds(3));
            EXPECT_EQ(sim.countOf(vls::kSendExpMessage), before);
        }
    }
    EXPECT_EQ(output->countOf(text(5000)), 1u);
}

TEST_F(LinkServerEngine, LocalSettingsAreAppliedOnce) {
    addLonDevice(6, kNode);
    install();
    ASSERT_TRUE(connectGateway());
    const int row = queue(" 00 05 00 56 00 10");  // 'V' with GK 0: the gateway's own settings of the door
    ASSERT_TRUE(waitForAnswer(row, 10s));
    EXPECT_EQ(answerOf(row), " 00 00 00 51 01");
    const std::string sentLines = "monitor WHERE Text LIKE '<- %'";
    ASSERT_TRUE(test::eventually([&] { return database->count(sentLines) >= 1; }, 5s));
    ASSERT_TRUE(waitForRounds(30));
    comm->db().flushMonitor();  // the lines of those rounds, written now
    EXPECT_EQ(database->count(sentLines), 1);
    {
        GatewayLock lock(comm->ackMutex());
        EXPECT_FALSE(comm->device(0).sendPending);
    }
    EXPECT_EQ(sim.countOf(vls::kSendExpMessage), 0u);
}

TEST_F(LinkServerEngine, EqorDeviceWithoutLonIdIsAnsweredInItsOwnTable) {
    addLonDevice(9, " 00 00 00 00 00 00 00", " 20");
    database->exec("UPDATE ausweisdatei SET uidCpu = ' 11 22 33 44', subDevice = 1 WHERE Adresse = 9");
    install();
    // A row of another computer with the number the e_send row will get: it must stay untouched.
    const int other = queue(" 00 05 00 4F 04 01", 0, 1, "elsewhere");
    EQorTelegram command(std::uint8_t{'L'});
    command.setAddress(uidBytes(" 11 22 33 44"));
    command.setSource(pcUidBytes(" 00 00 00 01"));
    command.setGK(1);
    command.setDN(1);
    command.setDataText(" 01 10");
    ASSERT_TRUE(connectGateway());
    database->exec("INSERT INTO e_send (LFNr, Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES (" +
                   std::to_string(other) + ", '" + command.hexText() + "', 'empty', 0, 1, " + me + ", 9)");
    const std::string eAnswer = "SELECT Antwort FROM e_send WHERE LFNr = " + std::to_string(other);
    ASSERT_TRUE(test::eventually([&] { return database->scalar(eAnswer) != "empty"; }, 10s));
    EXPECT_EQ(database->scalar(eAnswer), " 00 00 00 4E 01 01 00");
    ASSERT_TRUE(waitForRounds(3));
    EXPECT_EQ(answerOf(other), "empty");
    EXPECT_EQ(sim.countOf(vls::kSendExpMessage), 0u);
}

// A link server that keeps its connection but stops answering: LAN doors on
// the same gateway are answered as usual (the ACK mutex is never held while
// waiting for the server), the server is reported lost and, once it answers
// again, back and used.
TEST_F(LinkServerEngine, SilentServerHoldsUpNoLanDoor) {
    setGatewayParams("Communication = 2, LonOn = 1, LanOn = 1, VlsVersion = 2401");
    setLanParam("TlgBlockDelay", "0");
    setVlsParam("TlgTimeout", "2");
    setVlsParam("TlgRepeatNumber", "0");
    addLonDevice(6, kNode);
    addLanDevice(20, " 04");
    install();
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(channel->ready());
    queue(" 00 05 00 4F 04 01");
    ASSERT_TRUE(sim.waitForCount(vls::kSendExpMessage, 1, 5s));

    sim.setSilent(true);
    const auto silentUntil = std::chrono::steady_clock::now() + 40s;
    std::chrono::steady_clock::duration longestHandOff{};
    int lanCommands = 0;
    while (std::chrono::steady_clock::now() < silentUntil) {
        if (lanCommands % 20 == 0) queue(" 00 05 00 4F 04 01");  // LON commands keep coming
        const int row = queue(" 00 13 00 56 04 01");
        ASSERT_TRUE(lan->waitForCount(static_cast<size_t>(lanCommands) + 1, 5s)) << lanCommands;
        const std::vector<std::uint8_t> frame = lan->frames().back().bytes;
        ASSERT_GE(frame.size(), 6u);
        // The door's 'Q' with the command's frame counter, handed in as the LAN listener does.
        const std::uint8_t answer[] = {0x00, 0x13, frame[4], 0x51, 0x04};
        const auto start = std::chrono::steady_clock::now();
        comm->receive(answer, Protocol::Qor, "127.0.0.1");
        longestHandOff = std::max(longestHandOff, std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(waitForAnswer(row, 5s)) << lanCommands;
        EXPECT_EQ(answerOf(row).substr(9, 3), " 51");
        ++lanCommands;
    }
    // A hand-off that waited for the server would take its call time-out (2 s).
    EXPECT_LT(longestHandOff, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(longestHandOff).count();
    EXPECT_GT(lanCommands, 20);
    EXPECT_FALSE(output->contains("ACK_MUTEX_WAIT_TIMEOUT"));
    EXPECT_FALSE(output->contains("Timeout in WaitForSingleObject"));
    EXPECT_TRUE(output->contains("Verbindung zum Link-Server unterbrochen"));
    EXPECT_FALSE(channel->ready());
    EXPECT_FALSE(output->contains("Verbindung zum Link-Server wiederhergestellt"));

    const std::size_t sends = sim.countOf(vls::kSendExpMessage);
    sim.setSilent(false);
    ASSERT_TRUE(test::eventually([&] { return output->contains("Verbindung zum Link-Server wiederhergestellt"); }, 10s));
    ASSERT_TRUE(test::eventually([&] { return channel->ready(); }, 10s));
    queue(" 00 05 00 4F 04 01");
    EXPECT_TRUE(sim.waitForCount(vls::kSendExpMessage, sends + 1, 10s));
}

// The link server has no network-management member: its LON service jobs
// are answered as not supported instead of staying "empty".
TEST_F(LinkServerEngine, LonServiceJobIsAnsweredAsNotSupported) {
    database->exec("INSERT INTO neuelonadressen (Address, LONAdresse, Computer) VALUES (5, ' 01 02 03 04 05 06', " +
                   me + ")");
    install();
    ASSERT_TRUE(connectGateway());
    database->exec("INSERT INTO send_service_lon (Telegram, Answer, Computer, Address) VALUES (' 01 0A 0B', 'empty', " +
                   me + ", 5)");
    const std::string lfnr = database->scalar("SELECT MAX(LFNr) FROM send_service_lon");
    const std::string answerSql = "SELECT Answer FROM send_service_lon WHERE LFNr = " + lfnr;
    ASSERT_TRUE(test::eventually([&] { return database->scalar(answerSql) != "empty"; }, 10s));
    EXPECT_EQ(database->scalar(answerSql), "not supported on this path");
    ASSERT_TRUE(waitForRounds(3));
    EXPECT_EQ(output->countOf("Send_Service_lon LFNr=" + lfnr + ": auf diesem LON-Weg nicht unterstützt (VLS)."), 1u);
    EXPECT_EQ(sim.countOf(vls::kSendExpMessage), 0u);
}

TEST_F(LinkServerEngine, RefusedSendIsReportedOnce) {
    addLonDevice(6, kNode);
    sim.setSendResult(5);
    install();
    ASSERT_TRUE(connectGateway());
    const int row = queue(" 00 05 00 4F 04 01");
    ASSERT_TRUE(sim.waitForCount(vls::kSendExpMessage, 1, 5s));
    ASSERT_TRUE(test::eventually([&] { return output->contains(" vData ="); }, 5s));
    ASSERT_TRUE(waitForRounds(5));
    EXPECT_EQ(sim.countOf(vls::kSendExpMessage), 1u);  // not sent again on every sweep
    EXPECT_EQ(output->countOf("SendExpMessageError 5"), 1u);
    EXPECT_EQ(output->countOf("nSrvType=2 cAuth=0 bPriprity=0 cMsgCode=1"), 1u);
    EXPECT_EQ(output->countOf(" vAddress =0200000000030505010203040506"), 1u);
    EXPECT_EQ(answerOf(row), "empty");
}

TEST_F(LinkServerEngine, ReceivedExplicitMessageTable) {
    install();
    ASSERT_TRUE(connectGateway());
    struct Case {
        const char* what;
        std::uint16_t code;
        std::optional<std::string> data;
        std::string line;
    };
    const Case cases[] = {
        {"no data", 0, std::nullopt, "The received explicit message is empty"},
        {"unknown code", 9, " 01 02 03", "MSG_CODE unknown"},
        {"length beyond the data", 0, " 09 00 05 07 51", "EvExpMsg dropped: telegram length 8 does not fit 5 data bytes"},
        {"short announcement", 0x7F, " 01 02", "EvExpMsg dropped: node announcement with 2 bytes (6 needed)"},
    };
    for (const Case& c : cases) {
        std::optional<Bytes> data;
        if (c.data) data = bytes(*c.data);
        sim.sendEvent(sim::expMsgEvent(c.code, data));
        EXPECT_TRUE(test::eventually([&] { return output->contains(c.line); }, 5s)) << c.what;
    }
    // A node announcing itself is registered as a new LON node.
    sim.sendEvent(sim::expMsgEvent(0x7F, bytes(" 01 02 03 04 05 06")));
    EXPECT_TRUE(test::eventually(
        [&] { return database->scalar("SELECT COUNT(*) FROM NeueLONAdressen WHERE LONAdresse = ' 01 02 03 04 05 06'") == "1"; },
        5s));
    EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM NeueLONAdressen"), "1");
    // Its remote id is the PC's LON id as the server reported it, recorded as the host's.
    EXPECT_EQ(database->scalar("SELECT Remote_ID FROM NeueLONAdressen"), " AA BB CC DD EE FF");
    EXPECT_EQ(database->scalar("SELECT HostLonId FROM quelnet_param WHERE Computer = " + me), " AA BB CC DD EE FF");
}

TEST_F(LinkServerEngine, StopIsCalledAboveVersion2400) {
    install();
    for (const auto& [version, stops] : {std::pair{2400, 0u}, std::pair{2401, 1u}}) {
        SCOPED_TRACE(version);
        setGatewayParams("VlsVersion = " + std::to_string(version));
        const std::size_t before = sim.countOf(vls::kStop);
        const std::size_t closedBefore = output->countOf(text(7017));
        ASSERT_TRUE(connectGateway());
        comm->disconnect();
        EXPECT_EQ(sim.countOf(vls::kStop) - before, stops);
        EXPECT_EQ(output->countOf(text(7017)), closedBefore + 1);
        // Stopped, then unsubscribed.
        const auto calls = sim.calls();
        EXPECT_EQ(calls.back().member, vls::kUnadvise);
        if (stops) {
            EXPECT_EQ(calls[calls.size() - 2].member, vls::kStop);
        }
    }
}

TEST_F(LinkServerEngine, ServerKilledAndStartedAgain) {
    addLonDevice(6, kNode);
    const std::string endpoint = "unix:" + dir.file("killed.sock");
    const std::string simPath = test::buildDir() + "/vls-sim";
    auto server = std::make_unique<test::ChildProcess>(std::vector<std::string>{simPath, endpoint});
    ASSERT_TRUE(server->waitForOutput("listening", 10s)) << server->errors();
    LinkServerChannel::Options o;
    o.server.endpoint = endpoint;
    o.server.reconnectPause = std::chrono::milliseconds(100);
    install(o);
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(server->waitForOutput("call 25 start", 5s));

    server->signal(SIGKILL);
    server->waitExit(5s);
    ASSERT_TRUE(test::eventually([&] { return output->contains("Verbindung zum Link-Server unterbrochen"); }, 5s));
    EXPECT_TRUE(test::eventually([&] { return !channel->ready(); }, 5s));
    // While it is away a command waits; the send thread goes on.
    const int row = queue(" 00 05 00 4F 04 01");
    ASSERT_TRUE(waitForRounds(5));
    EXPECT_EQ(answerOf(row), "empty");

    server = std::make_unique<test::ChildProcess>(std::vector<std::string>{simPath, endpoint});
    ASSERT_TRUE(server->waitForOutput("listening", 10s)) << server->errors();
    ASSERT_TRUE(test::eventually([&] { return output->contains("Verbindung zum Link-Server wiederhergestellt"); }, 10s));
    // Subscribed and started again; the server's EvInit makes the channel ready and the command goes out.
    EXPECT_TRUE(server->waitForOutput("call 1 advise", 5s));
    EXPECT_TRUE(server->waitForOutput("call 26 sendExpMessage", 10s));
    EXPECT_EQ(output->countOf(text(7072)), 2u);
    comm->disconnect();
}

TEST_F(LinkServerEngine, DisconnectDuringAnEventFloodIsQuick) {
    install();
    ASSERT_TRUE(connectGateway());
    sim.flood(100000);
    ASSERT_TRUE(test::eventually([&] { return output->contains("EvString 1/0: flood"); }, 10s));
    const auto start = std::chrono::steady_clock::now();
    comm->disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(output->contains(text(7017)));
}

TEST_F(LinkServerEngine, ClosingDoesNotWaitForTheDatabaseMutex) {
    install();
    ASSERT_TRUE(connectGateway());
    // As the database reconnect does all through an outage.
    std::recursive_mutex& dbMutex = comm->db().databaseMutex();
    dbMutex.lock();
    sim.sendEvent(sim::stringEvent(1, 1, "before"));
    sim.sendEvent(sim::expMsgEvent(0x7F, bytes(" 01 02 03 04 05 06")));
    sim.sendEvent(sim::stringEvent(1, 2, "after"));
    ASSERT_TRUE(test::eventually([&] { return output->contains("EvString 1/1: before"); }, 5s));
    // The announcement waits for the mutex: the line after it does not come.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(output->contains("EvString 1/2: after"));
    const auto start = std::chrono::steady_clock::now();
    channel->close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    dbMutex.unlock();
    EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM NeueLONAdressen"), "0");
    EXPECT_FALSE(output->contains("EvString 1/2: after"));
}

}  // namespace
}  // namespace quelnet
