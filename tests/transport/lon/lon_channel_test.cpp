// The LON channel with the engine over the private server and the simulated
// wrapper library, loaded for real: opening, the layouts and service types a
// queued telegram is sent with, received explicit messages and service pins,
// the network-management jobs, and close while the library floods callbacks.
#include <gtest/gtest.h>

#include <thread>

#include "base/messages.h"
#include "base/settings.h"
#include "platform/clock.h"
#include "telegram/checksum.h"
#include "telegram/hex_text.h"
#include "tests/gateway/engine_fixture.h"
#include "tests/transport/lon/ldv_sim_control.h"
#include "transport/lon/lon_channel.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLonId = " 01 02 03 04 05 06";

class LonChannelTest : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        setGatewayParams("LonOn = 1, LanOn = 0");
        setLdvParam("TimeLive", "0");  // no status polling: every message sent is a queued one
        useLibrary("sim");
    }
    void TearDown() override {
        EngineTest::TearDown();
        sim.reset();
    }
    void useLibrary(const std::string& variant) {
        sim.reset();
        sim = std::make_unique<test::LdvSimControl>(variant);
        ASSERT_TRUE(sim->connected());
        ASSERT_EQ(sim->command("reset"), "ok");
        setSetting("Quelnet", "LdvLibrary", test::LdvSimControl::libraryPath(variant));
        auto channel = std::make_unique<LonChannel>();
        lon = channel.get();
        comm->setChannel(ChannelId::LonLibrary, std::move(channel));
    }
    void setLdvParam(const std::string& name, const std::string& value) {
        database->exec("REPLACE INTO communication_param (Computer, Driver, Param_Name, Value) VALUES (" + me +
                       ", 'LDV', '" + name + "', '" + value + "')");
    }
    // A device on LON: Parameter row with its LON id text, identity with GK;
    // with `progId`, its node row, which makes it a device of the newer format.
    void addLonDevice(int number, const std::string& gk, const std::string& lonText, const std::string& progId = {}) {
        const std::string n = std::to_string(number);
        database->exec("INSERT INTO parameter (Adresse, LON, Computer) VALUES (" + n + ", " +
                       comm->db().quote(lonText) + ", " + me + ")");
        database->exec("INSERT INTO ausweisdatei (Adresse, GK, Firmware, subDevice) VALUES (" + n + ", '" + gk +
                       "', '1', 1)");
        database->exec("INSERT INTO status (Adresse, Telegramm, AddressInt) VALUES (" +
                       comm->db().quote(deviceAddressTextOf(number)) + ", ' 11', " + n + ")");
        if (!progId.empty())
            database->exec("INSERT INTO neuelonadressen (Address, LONAdresse, Computer, ProgId) VALUES (" + n + ", " +
                           comm->db().quote(lonText) + ", " + me + ", '" + progId + "')");
    }
    // Waits (at most 10 s) until the library has seen `n` explicit messages; those it saw.
    std::vector<std::string> waitForSends(size_t n) {
        std::vector<std::string> sends;
        test::eventually([&] { return (sends = sim->calls("sendExpMessageCall")).size() >= n; }, 10s);
        return sends;
    }
    bool sendPending(int index) {
        GatewayLock lock(comm->ackMutex());
        return comm->device(index).sendPending;
    }

    std::unique_ptr<test::LdvSimControl> sim;
    LonChannel* lon = nullptr;
};

TEST_F(LonChannelTest, OpenLoadsRegistersOpensAndReadsTheId) {
    ASSERT_EQ(sim->command("version 2.5.1"), "ok");
    ASSERT_EQ(sim->command("id 00 11 22 33 44 55"), "ok");
    ASSERT_TRUE(connectGateway());
    EXPECT_TRUE(comm->channelOpen(ChannelId::LonLibrary));
    const std::vector<std::string> expected = {
        "getVersion",  "registerAddTextCallback", "registerHandleServicePinCallback",
        "registerHandleExpliciteMessageCallback", "openLdvCall LON1 0", "getMyLonIdCall"};
    EXPECT_EQ(sim->calls(), expected);
    EXPECT_TRUE(output->contains(std::string(messageText(9026))));
    EXPECT_TRUE(output->contains("LDV Schnittstelle V2.5.1 wurde geladen."));
    EXPECT_EQ(toHexText(lon->ownLonId().span()), " 00 11 22 33 44 55");

    // A text of the library reaches the log.
    EXPECT_EQ(sim->command("text Hallo vom LON"), "ok delivered");
    EXPECT_TRUE(test::eventually([&] { return output->contains("Hallo vom LON"); }, 5s));

    comm->disconnect();
    EXPECT_EQ(sim->calls("closeLdvCall").size(), 1u);
    EXPECT_EQ(sim->stats()["open"], 0);
}

TEST_F(LonChannelTest, OpenFailures) {
    struct Case {
        const char* name;
        const char* variant;   // library to use; "" for one that does not exist
        const char* simSetup;  // command for the library before connect
        const char* line;      // line of the log
        size_t openCalls;
    } const cases[] = {
        {"library without the service-pin export", "sim-nopin", "",
         "ldvWrapper.registerAddTextCallback(),registerHandleServicePinCallback(),"
         "registerHandleExpliciteMessageCallback = false",
         0},
        {"no library", "", "", "LDV Schnittstelle kann nicht geöffnet werden.", 0},
        {"open refused: the id is not read", "sim", "result open 0", "ldvWrapper.openLdvCall(LON1) = false", 1},
        {"id not read", "sim", "result id 0", "ldvWrapper.getMyLonIdCall() = false", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.variant) {
            useLibrary(c.variant);
            if (*c.simSetup) {
                ASSERT_EQ(sim->command(c.simSetup), "ok");
            }
        } else {
            auto channel = std::make_unique<LonChannel>();
            lon = channel.get();
            comm->setChannel(ChannelId::LonLibrary, std::move(channel));
            setSetting("Quelnet", "LdvLibrary", "libQorLDV-not-there.so");
        }
        EXPECT_FALSE(connectGateway());
        EXPECT_FALSE(comm->channelOpen(ChannelId::LonLibrary));
        EXPECT_TRUE(output->contains(c.line));
        if (*c.variant) {
            EXPECT_EQ(sim->calls("openLdvCall").size(), c.openCalls);
            EXPECT_EQ(sim->calls("getMyLonIdCall").size(), std::string(c.simSetup) == "result id 0" ? 1u : 0u);
            // What registered is unregistered again.
            EXPECT_EQ(sim->calls("closeLdvCall").size(), 1u);
        } else {
            EXPECT_EQ(lon->binding().loadError(), kLdvLoadErrorCode);
            EXPECT_FALSE(lon->binding().loadErrorText().empty());
        }
        comm->disconnect();
    }
}

TEST_F(LonChannelTest, ParameterSetThatCannotBeLoadedIsNamed) {
    // Every statement on the parameter table fails while it is away.
    database->exec("RENAME TABLE communication_param TO communication_param_away");
    const bool connected = connectGateway();
    database->exec("RENAME TABLE communication_param_away TO communication_param");
    EXPECT_FALSE(connected);
    EXPECT_FALSE(comm->channelOpen(ChannelId::LonLibrary));
    EXPECT_TRUE(output->contains("Fehler beim laden der LDV Kommunikations Parameter aus einer Datenbank."));
    EXPECT_TRUE(sim->calls("openLdvCall").empty());
}

// The old-format Qor message of a telegram 00 10 FC 45 01 with the frame counter it was sent with.
std::string oldFormatData(int fc) {
    const int check = 0x00 ^ 0x10 ^ 0x10 ^ fc ^ 0x45 ^ 0x01;
    std::string fcPart = hexByteText(fc);
    if (fc == 0x10) fcPart += " 10";
    return " 01" + hexByteText(fc == 0x10 ? 8 : 7) + " 00 10 10" + fcPart + " 45 01" + hexByteText(check);
}

int frameCounterOf(const std::string& call) {
    // "... data 01 07 00 10 10 FC ..."
    const auto at = call.find(" data");
    return at == std::string::npos ? -1 : std::stoi(call.substr(at + 5 + 15 + 1, 2), nullptr, 16);
}

TEST_F(LonChannelTest, QueuedTelegramsGoOutInTheDevicesLayoutAndServiceType) {
    struct Case {
        const char* name;
        const char* tlgType;
        const char* ldvDebug;
        const char* telegram;
        int serviceType;
    } const cases[] = {
        {"old format, TlgType 2, debug line", "2", "1", " 00 10 00 45 01", 2},
        {"TlgType 7 is sent as 2", "7", "0", " 00 10 00 45 01", 2},
        {"TlgType 1", "1", "0", " 00 10 00 45 01", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useLibrary("sim");
        database->exec("DELETE FROM parameter");
        database->exec("DELETE FROM ausweisdatei");
        database->exec("DELETE FROM status");
        addLonDevice(17, " 04", kLonId);
        setLdvParam("TlgType", c.tlgType);
        setSetting("Debug", "LdvDebug", c.ldvDebug);
        const size_t debugLines = output->countOf("Debug LDV;");
        ASSERT_TRUE(connectGateway());
        queue(c.telegram);
        const auto sends = waitForSends(1);
        ASSERT_EQ(sends.size(), 1u);
        const int fc = frameCounterOf(sends[0]);
        const std::string data = oldFormatData(fc);
        EXPECT_EQ(sends[0], "sendExpMessageCall " + std::to_string(c.serviceType) + " 0 0 address" + kLonId +
                                " data" + data);
        const std::string debug = std::string("Debug LDV; Address:  00 10; LONAddress: ") + kLonId +
                                  "; ExpMessage: " + data + ";";
        const bool debugWanted = std::string(c.ldvDebug) == "1";
        EXPECT_EQ(output->countOf("Debug LDV;") - debugLines, debugWanted ? 1u : 0u);
        EXPECT_TRUE(!debugWanted || output->contains(debug));
        EXPECT_TRUE(test::eventually([&] { return !sendPending(0); }, 5s));
        comm->disconnect();
    }
    setSetting("Debug", "LdvDebug", "0");
}

TEST_F(LonChannelTest, ConnectTelegramsAreSentWithServiceTypeZero) {
    addLonDevice(17, " 04", kLonId);
    addLonDevice(18, " 04", " 21 22 23 24 25 26", " 90 00 3A 05 01 84 04 01");
    setLdvParam("TlgType", "3");
    ASSERT_EQ(sim->command("id 00 0A 0B 0C 0D 0E"), "ok");
    ASSERT_TRUE(connectGateway());
    // Old format: code 0, the PC's LON id, the device's address and the frame counter.
    queue(" 00 10 00 5A 01 00 00 05 01 0A 0B 0C 0D 0E 0F");
    auto sends = waitForSends(1);
    ASSERT_EQ(sends.size(), 1u);
    const std::string fc = sends[0].substr(sends[0].size() - 3);
    EXPECT_EQ(sends[0], "sendExpMessageCall 0 0 0 address 0A 0B 0C 0D 0E 0F data 00 00 0A 0B 0C 0D 0E 00 10" + fc);

    // Newer format: the connect telegram itself, code base 13, length + 1, XOR.
    queue(" 00 11 00 5A 01 00 00 05 01 21 22 23 24 25 26");
    sends = waitForSends(2);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].substr(0, std::string("sendExpMessageCall 0 0 0 address 21 22 23 24 25 26 data 0D 10 00 11").size()),
              "sendExpMessageCall 0 0 0 address 21 22 23 24 25 26 data 0D 10 00 11");
}

// A row's answer is positive when its telegram type is 'Q' (" AA AA FC 51 ...").
bool positive(const std::string& answer) { return answer.size() >= 12 && answer.substr(9, 3) == " 51"; }

TEST_F(LonChannelTest, NewerFormatDeviceGetsTheNewerLayoutFromItsFirstCommand) {
    addLonDevice(18, " 04", " 21 22 23 24 25 26", " 90 00 3A 05 01 84 04 01");
    ASSERT_TRUE(connectGateway());
    queue(" 00 11 00 45 01");
    const auto sends = waitForSends(1);
    ASSERT_EQ(sends.size(), 1u);
    // Code base 13, telegram length + 1, the telegram (its frame counter set), the XOR.
    const std::string prefix = "sendExpMessageCall 2 0 0 address 21 22 23 24 25 26 data 0D 06 00 11";
    EXPECT_EQ(sends[0].substr(0, prefix.size()), prefix) << sends[0];
}

TEST_F(LonChannelTest, SendFaults) {
    addLonDevice(17, " 04", kLonId);
    addLonDevice(18, " 04", "00 00 00 00 00 00");
    setLdvParam("TlgTimeout", "1");
    setLdvParam("TlgRepeatNumber", "0");
    ASSERT_TRUE(connectGateway());

    // A zero LON id: the row gets the NACK at once, nothing is sent.
    for (const char* telegram : {" 00 11 00 45 01", " 00 11 00 7A 01"}) {
        SCOPED_TRACE(telegram);
        const int zeroRow = queue(telegram);
        ASSERT_TRUE(waitForAnswer(zeroRow, 10s));
        EXPECT_EQ(answerOf(zeroRow), kUnsentNack);
        EXPECT_TRUE(output->contains("Fehler: LON-ID ist NULL"));
        EXPECT_TRUE(sim->calls("sendExpMessageCall").empty());
        EXPECT_FALSE(sendPending(1));
    }

    // A refused send: the four lines, the device is no longer send-pending,
    // and the row ends by its time-out, never positively ('z' included).
    ASSERT_EQ(sim->command("result send 5"), "ok");
    const int refused = queue(" 00 10 00 45 01");
    ASSERT_EQ(waitForSends(1).size(), 1u);
    EXPECT_TRUE(test::eventually([&] { return output->contains("Data= 01 07 00 10 10"); }, 5s));
    EXPECT_TRUE(output->contains("SendExpMessageError 5"));
    EXPECT_TRUE(output->contains("nSrvType=2 cAuth=0 bPriprity=0 cMsgCode=1"));
    EXPECT_TRUE(output->contains(std::string("Address=") + kLonId));
    EXPECT_FALSE(sendPending(0));
    EXPECT_EQ(lon->counters().sendFailed.load(), 1u);
    ASSERT_TRUE(waitForAnswer(refused, 10s));
    EXPECT_FALSE(positive(answerOf(refused))) << answerOf(refused);

    const int refusedZ = queue(" 00 10 00 7A 01");
    ASSERT_EQ(waitForSends(2).size(), 2u);
    ASSERT_TRUE(waitForAnswer(refusedZ, 10s));
    EXPECT_FALSE(positive(answerOf(refusedZ))) << answerOf(refusedZ);

    // Accepted: the 'z' row is answered positively after the send.
    ASSERT_EQ(sim->command("result send 1"), "ok");
    const int accepted = queue(" 00 10 00 7A 01");
    ASSERT_EQ(waitForSends(3).size(), 3u);
    ASSERT_TRUE(waitForAnswer(accepted, 10s));
    EXPECT_TRUE(positive(answerOf(accepted))) << answerOf(accepted);
}

TEST_F(LonChannelTest, LocalSettingsAreAppliedOnce) {
    addLonDevice(17, " 04", kLonId);
    ASSERT_TRUE(connectGateway());
    const int row = queue(" 00 10 00 56 00 10");  // 'V' with GK 0: the gateway's own settings of the door
    ASSERT_TRUE(waitForAnswer(row, 10s));
    EXPECT_EQ(answerOf(row), " 00 00 00 51 01");
    ASSERT_TRUE(waitForRounds(3));
    EXPECT_FALSE(sendPending(0));
    const std::string sentLines = "monitor WHERE Text LIKE '<- %'";
    ASSERT_TRUE(test::eventually([&] { return database->count(sentLines) >= 1; }, 5s));
    const auto lines = database->count(sentLines);
    ASSERT_TRUE(waitForRounds(30));
    comm->db().flushMonitor();  // the lines of those rounds, written now
    EXPECT_EQ(database->count(sentLines), lines);
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(sim->calls("sendExpMessageCall").empty());
}

TEST_F(LonChannelTest, TooLongTelegramIsRefusedAndNotLeftPending) {
    addLonDevice(17, " 04", kLonId);
    setLdvParam("TlgTimeout", "1");
    setLdvParam("TlgRepeatNumber", "0");
    ASSERT_TRUE(connectGateway());
    std::string telegram = " 00 10 00 45 01";
    for (int i = 0; i < 240; ++i) telegram += " 41";
    const int first = queue(telegram);
    ASSERT_TRUE(test::eventually([&] { return lon->counters().refusedLong.load() >= 1; }, 10s));
    EXPECT_TRUE(output->contains("zu lang für LON"));
    EXPECT_FALSE(sendPending(0));
    EXPECT_TRUE(sim->calls("sendExpMessageCall").empty());

    // The row ends by its time-out; a 'z' row that cannot be sent is not answered positively either.
    ASSERT_TRUE(waitForAnswer(first, 10s));
    const auto refused = lon->counters().refusedLong.load();
    std::string z = " 00 10 00 7A 01";
    for (int i = 0; i < 240; ++i) z += " 41";
    const int row = queue(z);
    ASSERT_TRUE(waitForAnswer(row, 10s));
    EXPECT_GT(lon->counters().refusedLong.load(), refused);
    EXPECT_FALSE(positive(answerOf(row))) << answerOf(row);
    EXPECT_TRUE(sim->calls("sendExpMessageCall").empty());
}

std::string eqorMessage(const std::string& telegram, bool crcOverStuffed, bool corrupt = false) {
    Array t = hexTextBytes(telegram);
    Array over;
    for (std::uint8_t b : t) {
        over.add(b);
        if (crcOverStuffed && b == 0x10) over.add(b);
    }
    std::uint16_t crc = crc15Can(over.data(), over.size());
    if (corrupt) crc ^= 0x0101;
    return telegram + hexByteText(crc & 0xFF) + hexByteText(crc >> 8);
}

TEST_F(LonChannelTest, ReceivedMessagesAreCheckedAndHandedOn) {
    ASSERT_TRUE(connectGateway());
    struct Case {
        const char* name;
        std::string command;
        std::string line;  // a line it must give; empty: none expected
        bool badCheck;
    } const cases[] = {
        // Each EQor telegram is too short for the EQor receive, which says so: it got there.
        {"EQor, CRC over the stuffed bytes", "msg 10" + eqorMessage(" 20 10 00", true),
         "EQor-Telegramm zu kurz (3 Bytes)", false},
        {"EQor, CRC only over the plain bytes", "msg 10" + eqorMessage(" 20 10 00 01", false),
         "EQor-Telegramm zu kurz (4 Bytes)", false},
        {"EQor, no CRC matches", "msg 10" + eqorMessage(" 20 10 00 01 02", true, true), "mode=2", true},
        {"Qor from an unknown device", "msg 01 00 07 03 51 04 51", "Das Telegramm war von unbekannter Tür", false},
        {"Qor, bad XOR", "msg 01 00 07 03 51 04 99", "crc= 0x51 tlgCrc= 0x99 mode=2", true},
        {"EQor, too short", "msg 10 01 02", "Code 0x10 mit 2 Bytes verworfen", false},
        {"Qor, too short", "msg 01 05", "Code 0x01 mit 1 Bytes verworfen", false},
    };
    std::uint64_t badChecks = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sim->command(c.command), "ok delivered");
        EXPECT_TRUE(test::eventually([&] { return output->contains(c.line); }, 5s));
        if (c.badCheck) {
            ++badChecks;
            EXPECT_TRUE(output->contains("Fehler: Checksumme nicht korekt."));
        }
        EXPECT_EQ(lon->counters().badCheck.load(), badChecks);
    }
    EXPECT_EQ(lon->counters().droppedShort.load(), 2u);
    // 0x33 is handled and leaves nothing.
    const std::uint64_t handled = lon->counters().handled.load();
    const std::string before = output->text();
    ASSERT_EQ(sim->command("msg 33 01 02 03"), "ok delivered");
    ASSERT_TRUE(test::eventually([&] { return lon->counters().handled.load() > handled; }, 5s));
    EXPECT_EQ(output->text(), before);
}

TEST_F(LonChannelTest, ServicePinRegistersTheNodeAndASecondPressUpdatesIt) {
    ASSERT_EQ(sim->command("id 00 11 22 33 44 55"), "ok");
    ASSERT_TRUE(connectGateway());
    // The PC's LON id as the library reported it is the host's, and the remote id of its nodes.
    EXPECT_EQ(database->scalar("SELECT HostLonId FROM quelnet_param WHERE Computer = " + me), " 00 11 22 33 44 55");
    const std::string record = " 05 06 07 08 09 0A 90 00 3A 05 01 84 04 01";
    const std::string rowSql = "SELECT timeStamp FROM neuelonadressen WHERE LONAdresse = ' 05 06 07 08 09 0A'";
    Clock::freeze(makeLocalTime(2026, 3, 4, 10, 11, 12));
    ASSERT_EQ(sim->command("pin" + record), "ok delivered");
    ASSERT_TRUE(test::eventually([&] { return !database->query(rowSql).empty(); }, 5s));
    EXPECT_EQ(database->scalar(rowSql), "20260304101112");
    EXPECT_EQ(database->scalar("SELECT ProgId FROM neuelonadressen WHERE LONAdresse = ' 05 06 07 08 09 0A'"),
              " 90 00 3A 05 01 84 04 01");
    EXPECT_EQ(database->scalar("SELECT Remote_ID FROM neuelonadressen WHERE LONAdresse = ' 05 06 07 08 09 0A'"),
              " 00 11 22 33 44 55");

    Clock::freeze(makeLocalTime(2026, 3, 4, 10, 20, 0));
    ASSERT_EQ(sim->command("pin" + record), "ok delivered");
    const bool updated = test::eventually([&] { return database->scalar(rowSql) == "20260304102000"; }, 5s);
    Clock::reset();
    EXPECT_TRUE(updated);
    EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM neuelonadressen"), "1");
    // Its acknowledgement has no device to go to: nothing is sent.
    EXPECT_TRUE(sim->calls("sendExpMessageCall").empty());

    // A record shorter than 14 bytes is dropped.
    ASSERT_EQ(sim->command("pin 05 06 07"), "ok delivered");
    EXPECT_TRUE(test::eventually([&] { return output->contains("Service-Pin-Meldung mit 3 Bytes verworfen"); }, 5s));
    EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM neuelonadressen"), "1");
}

TEST_F(LonChannelTest, NetworkManagementJobs) {
    database->exec("INSERT INTO neuelonadressen (Address, LONAdresse, Computer) VALUES (5, ' 01 02 03 04 05 06', " +
                   me + ")");
    ASSERT_TRUE(connectGateway());
    struct Case {
        const char* name;
        const char* telegram;
        std::vector<std::string> sim;  // commands before the job
        const char* answer;
        const char* call;  // the library call it makes
    } const cases[] = {
        {"kind 1 done with answer bytes", " 01 0A 0B", {"result nm 1", "nm 05"}, " 08 05",
         "setNMConfigCall address 01 02 03 04 05 06 data 0A 0B"},
        {"kind 1 not done", " 01 0A 0B", {"result nm 0"}, " 09", "setNMConfigCall"},
        {"kind 2 accepted", " 02 0C", {"result send 1"}, " 08", "sendExpMessageCall 0 0 0 address 01 02 03 04 05 06 data 0C"},
        {"kind 2 with an error code other than 0 is not a success", " 02 0C", {"result send 7"}, " 09",
         "sendExpMessageCall"},
        {"kind 3 is no job", " 03 0C", {}, " 09", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& command : c.sim) ASSERT_EQ(sim->command(command), "ok");
        const size_t callsBefore = sim->calls().size();
        database->exec(std::string("INSERT INTO send_service_lon (Telegram, Answer, Computer, Address) VALUES ('") +
                       c.telegram + "', 'empty', " + me + ", 5)");
        const std::string lfnr = database->scalar("SELECT MAX(LFNr) FROM send_service_lon");
        const std::string answerSql = "SELECT Answer FROM send_service_lon WHERE LFNr = " + lfnr;
        ASSERT_TRUE(test::eventually([&] { return database->scalar(answerSql) != "empty"; }, 10s));
        EXPECT_EQ(database->scalar(answerSql), c.answer);
        const auto calls = sim->calls();
        ASSERT_EQ(calls.size(), callsBefore + (*c.call ? 1 : 0));
        if (*c.call) {
            EXPECT_EQ(calls.back().substr(0, std::string(c.call).size()), c.call);
        }
        const std::string data = std::string(c.telegram).substr(3);
        EXPECT_TRUE(output->contains("An :00005  01 02 03 04 05 06:xxxxx  Tlg:NV_xxx               " + data));
        const std::string result = std::string(c.answer) == " 09" ? "NACK" : "ACK";
        EXPECT_TRUE(output->contains("An :00005  01 02 03 04 05 06:xxxxx  Tlg:" + result + std::string(18, ' ') +
                                     c.answer));
        // Worked once: not run again while its row is answered.
        ASSERT_TRUE(waitForRounds(3));
        EXPECT_EQ(sim->calls().size(), calls.size());
    }
}

TEST_F(LonChannelTest, CallbackFromInsideTheSendDoesNotBlockTheSendThread) {
    addLonDevice(17, " 04", kLonId);
    ASSERT_TRUE(connectGateway());
    // The library answers from inside sendExpMessageCall and waits for its callback to end.
    ASSERT_EQ(sim->command("echo 33 01 02"), "ok");
    queue(" 00 10 00 45 01");
    ASSERT_EQ(waitForSends(1).size(), 1u);
    ASSERT_TRUE(waitForRounds(3));
    auto stats = sim->stats();
    EXPECT_EQ(stats["echo"], 1);
    EXPECT_EQ(stats["echotimeout"], 0);
}

TEST_F(LonChannelTest, DisconnectDuringACallbackFloodHandlesNothingAfterClose) {
    addLonDevice(17, " 04", kLonId);
    ASSERT_TRUE(connectGateway());
    // 1 kHz for up to 3 s: Qor telegrams of the known device (a status 'Q') and the queue behind them.
    ASSERT_EQ(sim->command("flood 3000 1000 01 00 10 03 51 04 46"), "ok");
    ASSERT_TRUE(test::eventually([&] { return lon->counters().handled.load() >= 50; }, 10s));
    comm->disconnect();
    const std::uint64_t handledAtClose = lon->counters().handled.load();
    const long deliveredAtClose = sim->stats()["delivered"];
    ASSERT_EQ(sim->command("floodwait"), "ok");
    auto stats = sim->stats();
    EXPECT_EQ(stats["open"], 0);
    EXPECT_EQ(stats["delivered"], deliveredAtClose);  // the library called nothing back after close
    EXPECT_GT(stats["refused"], 0);                   // though it went on trying
    EXPECT_EQ(lon->counters().handled.load(), handledAtClose);
    EXPECT_EQ(lon->counters().handledAfterClose.load(), 0u);
}

}  // namespace
}  // namespace quelnet
