// The GSM channel with the gateway core over the private server and the
// modem simulator on a real pseudo-terminal: the set-up dialogue, one SMS
// per telegram, restarts, a lost line, a silent modem, refused numbers, the
// rows answered by the modem's outcome, and LAN commands that go on while an
// SMS waits for the modem.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "base/settings.h"
#include "platform/clock.h"
#include "platform/metrics.h"
#include "telegram/hex_text.h"
#include "tests/gateway/engine_fixture.h"
#include "tests/support/test_paths.h"
#include "tools/gsm/modem_sim.h"
#include "transport/gsm/gsm_channel.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;
using test::eventually;

const std::string kStorage = "AT+CPMS=\"SM\",\"ME\",\"MT\"";
const std::vector<std::string> kSetUp = {"ATE0", "AT+CPIN?", "AT+CPIN=1234", "AT+CMGF=1", "AT^SSMSS=1", kStorage};

// Short pauses; the waits for the modem stay long enough for a loaded machine.
GsmTiming testTiming() {
    GsmTiming t;
    t.echoPause = 20;
    t.identifyPause = 20;
    t.restartPause = 20;
    t.textModePause = 50;
    t.identifyWait = 30000;
    t.smsStepWait = 30000;
    return t;
}

class GsmChannelTest : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        ASSERT_TRUE(modem.ok()) << modem.error();
        setSetting("Quelnet", "GsmPin", "1234");
        setSetting("Quelnet", "GsmPuk", "87654321");
        setSetting("Quelnet", "GsmAccessCode", "246810");
        setSetting("Debug", "GsmDebug", "1");  // every line the dialogue has, for the masking checks
        setGatewayParams("TC65On = 1");
        setGsmParam("ComDevice", modem.slavePath());
    }
    void TearDown() override {
        test::EngineTest::TearDown();
        Clock::reset();
    }

    void install(GsmTiming timing = testTiming()) {
        auto channel = std::make_unique<GsmChannel>(timing);
        gsm = channel.get();
        comm->setChannel(ChannelId::Gsm, std::move(channel));
    }
    void setGsmParam(const std::string& name, const std::string& value) {
        database->exec("DELETE FROM communication_param WHERE Driver = 'TC65' AND Param_Name = '" + name +
                       "' AND Computer = " + me);
        database->exec("INSERT INTO communication_param (Computer, Driver, Param_Name, Value) VALUES (" + me +
                       ", 'TC65', '" + name + "', " + comm->db().quote(value) + ")");
    }
    // A device reached by SMS at `number`.
    void addGsmDevice(int address, const std::string& number, const std::string& gk = " 04") {
        const std::string n = std::to_string(address);
        database->exec("INSERT INTO parameter (Adresse, LON, Computer) VALUES (" + n + ", ' 00 00 00 00 00 00', " + me +
                       ")");
        database->exec("INSERT INTO gsmdoors (Address, Number) VALUES (" + n + ", " + comm->db().quote(number) + ")");
        database->exec("INSERT INTO ausweisdatei (Adresse, GK, Firmware) VALUES (" + n + ", '" + gk + "', '1')");
    }
    // Connects and waits until the modem is ready and has received the whole set-up.
    bool connectReady(const sim::ModemSim* on = nullptr) {
        if (!connectGateway()) return false;
        // Every line of the dialogue is also a monitor row: a loaded server slows the set-up down.
        if (!eventually([&] { return gsm->ready(); }, 30s)) return false;
        return (on ? on : &modem)->waitForLine(kStorage, 5s) >= 0;
    }
    std::string pendingHex(int address) {
        GatewayLock lock(comm->ackMutex());
        const int i = comm->findDevice(deviceAddressTextOf(address));
        if (i < 0 || !comm->device(i).pending) return {};
        return comm->device(i).pending->hexText();
    }
    static std::string withoutBlanks(const std::string& hex) {
        std::string out;
        for (char c : hex)
            if (c != ' ') out += c;
        return out;
    }
    // What the modem got and what the gateway said, for a failure message.
    std::string why() const { return "modem received:\n" + modem.received() + "\ngateway:\n" + output->text(); }
    long monitorRows(const std::string& like) { return database->count("monitor WHERE text LIKE '" + like + "'"); }

    sim::ModemSim modem;
    GsmChannel* gsm = nullptr;
};

TEST_F(GsmChannelTest, SetUpUnlocksTheSimAndNeverShowsThePin) {
    install();
    addGsmDevice(7, "491709876543");  // a number without the PIN in it
    ASSERT_TRUE(connectReady()) << why();
    EXPECT_TRUE(gsm->initialized());
    std::string expected;
    for (const auto& line : kSetUp) expected += line + "\r\n";
    EXPECT_EQ(modem.received(), expected);
    EXPECT_TRUE(output->contains("AT+CPIN=***** (PIN)"));
    // Monitor lines reach the table in batches, within a second.
    EXPECT_TRUE(test::eventually([&] { return monitorRows("%AT+CPIN=*****%") >= 1; }, 5s));
    // The PIN as a number of its own: generated names (the test database's)
    // may hold the same digits inside a longer number.
    EXPECT_FALSE(std::regex_search(output->text(), std::regex("(^|[^0-9])1234([^0-9]|$)"))) << output->text();
    EXPECT_EQ(database->count("monitor WHERE text REGEXP '(^|[^0-9])1234([^0-9]|$)'"), 0);
    EXPECT_TRUE(output->contains("COM1 ist mit GSM verbunden."));
    EXPECT_TRUE(eventually([&] { return database->scalar("SELECT TC65 FROM communication WHERE Computer = " + me).size() == 14; }, 10s));
    comm->disconnect();
    EXPECT_TRUE(output->contains("GSM wurde von COM 1  Schnittstelle getrennt."));
}

TEST_F(GsmChannelTest, ReadySimStillGetsTextModeAndStorage) {
    sim::ModemSim unlocked(sim::ModemOptions{"1234", "87654321", "READY", 12, false});
    ASSERT_TRUE(unlocked.ok());
    setGsmParam("ComDevice", unlocked.slavePath());
    install();
    ASSERT_TRUE(connectReady(&unlocked)) << unlocked.received();
    EXPECT_EQ(unlocked.received(), "ATE0\r\nAT+CPIN?\r\nAT+CMGF=1\r\nAT^SSMSS=1\r\n" + kStorage + "\r\n");
}

// One SMS per telegram: the number, the prompt, the telegram's hex with its
// frame counter, the access code and Ctrl-Z; "+CMGS:" frees the next. As
// nothing comes back by SMS, the modem's acceptance answers the row; with the
// default repeat count nothing is sent again and no device goes offline.
TEST_F(GsmChannelTest, SmsPerTelegramAndTheRowsAnsweredByTheModem) {
    setGsmParam("TlgTimeout", "1");
    install();
    addGsmDevice(7, "491701234567");
    addGsmDevice(8, "+491707654321");
    ASSERT_TRUE(connectReady()) << why();
    const std::size_t before = modem.lineCount();
    const int first = queue(" 00 06 00 56 04 01");
    const int second = queue(" 00 07 00 56 04 02");
    ASSERT_TRUE(eventually([&] { return gsm->smsAccepted() == 2; }, 45s)) << modem.received();
    const auto lines = modem.lines();
    ASSERT_EQ(lines.size(), before + 4);
    // Rows are read in order; each SMS waits for the one before it.
    const std::string firstHex = pendingHex(7);
    const std::string secondHex = pendingHex(8);
    ASSERT_FALSE(firstHex.empty());
    EXPECT_EQ(lines[before], "AT+CMGS=\"+491701234567\",145");
    EXPECT_EQ(lines[before + 1], withoutBlanks(firstHex) + "246810\x1A");
    EXPECT_EQ(lines[before + 2], "AT+CMGS=\"+491707654321\",145");
    EXPECT_EQ(lines[before + 3], withoutBlanks(secondHex) + "246810\x1A");
    EXPECT_EQ(withoutBlanks(firstHex).substr(6), "5604" + std::string("01"));
    EXPECT_TRUE(output->contains("GSM Debug Sende: " + withoutBlanks(firstHex) + "******<CTRLZ>"));
    EXPECT_EQ(output->text().find("246810"), std::string::npos);
    EXPECT_TRUE(test::eventually([&] { return monitorRows("%GSM Debug Sende:%<CTRLZ>%") >= 2; }, 5s));
    EXPECT_EQ(monitorRows("%246810%"), 0);

    ASSERT_TRUE(waitForAnswer(first, 10s));
    ASSERT_TRUE(waitForAnswer(second, 10s));
    EXPECT_EQ(answerOf(first), firstHex.substr(0, 9) + " 51 01" + kGsmAcceptedData);
    EXPECT_EQ(answerOf(second), secondHex.substr(0, 9) + " 51 01" + kGsmAcceptedData);
    Clock::setOffset(30s);  // far beyond every time-out and repeat
    EXPECT_TRUE(waitForRounds(10));
    EXPECT_EQ(gsm->smsDone(), 2u) << "an accepted SMS is not sent again";
    EXPECT_EQ(modem.lineCount(), before + 4);
    EXPECT_EQ(answerOf(first), firstHex.substr(0, 9) + " 51 01" + kGsmAcceptedData);
    EXPECT_EQ(database->count("historie WHERE Adresse IN (7, 8)"), 0) << "no offline alarm";
}

// What the modem does with an SMS decides its row: a refused number, a
// refused text and a prompt that does not come in time each give the NACK;
// the row is answered once and its SMS not tried again.
TEST_F(GsmChannelTest, SmsNotAcceptedIsAnsweredWithTheNack) {
    GsmTiming timing = testTiming();
    timing.smsStepWait = 3000;
    install(timing);
    addGsmDevice(7, "491701234567");
    ASSERT_TRUE(connectReady()) << why();
    struct Case {
        const char* name;
        void (sim::ModemSim::*misbehave)(bool);
    };
    // The held prompt last: the modem still owes it afterwards.
    const Case cases[] = {{"refused number", &sim::ModemSim::refuseNumbers},
                          {"refused text", &sim::ModemSim::refuseTexts},
                          {"no prompt in time", &sim::ModemSim::holdPrompt}};
    std::uint64_t done = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (modem.*c.misbehave)(true);
        const int row = queue(" 00 06 00 56 04 01");
        ASSERT_TRUE(waitForAnswer(row, 20s)) << why();
        EXPECT_EQ(answerOf(row), kGsmNack);
        EXPECT_EQ(gsm->smsDone(), ++done);
        EXPECT_TRUE(waitForRounds(5));
        EXPECT_EQ(gsm->smsDone(), done) << "not tried again";
        if (c.misbehave != &sim::ModemSim::holdPrompt) (modem.*c.misbehave)(false);
    }
    EXPECT_EQ(gsm->smsAccepted(), 0u);
    EXPECT_TRUE(output->contains("GSM: SMS an Tür 00007 nicht gesendet;")) << output->text();
    EXPECT_EQ(database->count("historie WHERE Adresse = 7"), 0);
}

// One outbox: while one device's SMS waits for the modem, another device's
// command waits for its turn and is not answered unsent, however long it takes.
TEST_F(GsmChannelTest, CommandWaitingForTheOutboxIsNotNackedUnsent) {
    setGsmParam("TlgTimeout", "1");
    setGsmParam("TlgRepeatNumber", "0");
    install();
    addGsmDevice(7, "491701234567");
    addGsmDevice(8, "491707654321");
    ASSERT_TRUE(connectReady()) << why();
    modem.holdPrompt(true);
    const std::size_t before = modem.lineCount();
    const int first = queue(" 00 06 00 56 04 01");
    ASSERT_GE(modem.waitForLine("AT+CMGS=\"+491701234567\",145", 10s, before), 0) << why();
    const int second = queue(" 00 07 00 56 04 02");
    ASSERT_TRUE(eventually([&] { return !pendingHex(8).empty(); }, 10s));
    Clock::setOffset(30s);
    EXPECT_TRUE(waitForRounds(10));
    EXPECT_EQ(answerOf(second), "empty");
    EXPECT_EQ(answerOf(first), "empty");
    modem.holdPrompt(false);
    ASSERT_TRUE(waitForAnswer(second, 20s)) << why();
    EXPECT_EQ(answerOf(first).substr(9), " 51 01" + std::string(kGsmAcceptedData));
    EXPECT_EQ(answerOf(second).substr(9), " 51 01" + std::string(kGsmAcceptedData));
    EXPECT_EQ(gsm->smsAccepted(), 2u);
}

// A gateway with the modem as its only channel reads the send queue all the same.
TEST_F(GsmChannelTest, GsmOnlyGatewayReadsTheSendQueue) {
    setGatewayParams("LanOn = 0");
    install();
    addGsmDevice(7, "491701234567");
    ASSERT_TRUE(connectReady()) << why();
    const int row = queue(" 00 06 00 56 04 01");
    ASSERT_TRUE(waitForAnswer(row, 20s)) << why();
    EXPECT_EQ(answerOf(row).substr(9), " 51 01" + std::string(kGsmAcceptedData));
    EXPECT_EQ(gsm->smsAccepted(), 1u);
}

// A local-settings telegram ('V' with GK 0) is applied by the gateway itself,
// once: one answer, no SMS, and no line more on later rounds.
TEST_F(GsmChannelTest, LocalSettingsTelegramIsAppliedOnce) {
    install();
    addGsmDevice(7, "491701234567");
    ASSERT_TRUE(connectReady()) << why();
    const std::size_t before = modem.lineCount();
    const int row = queue(" 00 06 00 56 00 10");
    ASSERT_TRUE(waitForAnswer(row, 10s));
    EXPECT_EQ(answerOf(row), " 00 00 00 51 01");
    EXPECT_TRUE(waitForRounds(5));
    const auto sent = metrics::registry().telegrams(static_cast<std::size_t>(ChannelId::Gsm), static_cast<std::size_t>(Protocol::Qor)).sent.load();
    EXPECT_TRUE(waitForRounds(20));
    EXPECT_EQ(metrics::registry().telegrams(static_cast<std::size_t>(ChannelId::Gsm), static_cast<std::size_t>(Protocol::Qor)).sent.load(), sent)
        << "applied again on later rounds";
    EXPECT_EQ(modem.lineCount(), before);
    GatewayLock lock(comm->ackMutex());
    const CDoorInfo& d = comm->device(comm->findDevice(deviceAddressTextOf(7)));
    EXPECT_FALSE(d.sendPending);
    EXPECT_FALSE(d.waiting);
    EXPECT_EQ(d.doorStateA, 1);
}

// An EQor device reached by SMS: its e_send row ends by the modem's outcome
// as every GSM row does, in its own table.
TEST_F(GsmChannelTest, EqorRowsEndByTheModemOutcome) {
    install();
    addGsmDevice(9, "491701234567", " 20");
    database->exec("UPDATE ausweisdatei SET uidCpu = ' 11 22 33 44', subDevice = 1 WHERE Adresse = 9");
    ASSERT_TRUE(connectReady()) << why();
    auto queueEqor = [&] {
        database->exec("INSERT INTO e_send (Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES "
                       "(' 44 33 22 11 01 00 00 00 00 4C 01 01 01', 'empty', 0, 1, " + me + ", 9)");
        return std::stoi(database->scalar("SELECT MAX(LFNr) FROM e_send"));
    };
    auto eAnswer = [&](int lfnr) { return database->scalar("SELECT Antwort FROM e_send WHERE LFNr = " + std::to_string(lfnr)); };
    const int accepted = queueEqor();
    ASSERT_TRUE(eventually([&] { return eAnswer(accepted) != "empty"; }, 20s)) << why();
    const std::string answer = eAnswer(accepted);
    EXPECT_EQ(answer.substr(answer.size() - 9), kGsmAcceptedData) << answer;
    EXPECT_NE(answer.find(" 51"), std::string::npos) << answer;

    modem.refuseTexts(true);
    const int refused = queueEqor();
    ASSERT_TRUE(eventually([&] { return eAnswer(refused) != "empty"; }, 20s)) << why();
    EXPECT_EQ(eAnswer(refused), kGsmNack);
    EXPECT_EQ(gsm->smsDone(), 2u);
    EXPECT_EQ(database->count("send WHERE Antwort <> 'empty'"), 0) << "nothing written into another table";
}

// The same on a gateway whose one channel is the modem: its e_send rows are
// read too.
TEST_F(GsmChannelTest, EqorRowsOfAGsmOnlyGatewayEndByTheModemOutcome) {
    setGatewayParams("LanOn = 0");
    install();
    addGsmDevice(9, "491701234567", " 20");
    database->exec("UPDATE ausweisdatei SET uidCpu = ' 11 22 33 44', subDevice = 1 WHERE Adresse = 9");
    ASSERT_TRUE(connectReady()) << why();
    database->exec("INSERT INTO e_send (Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES "
                   "(' 44 33 22 11 01 00 00 00 00 4C 01 01 01', 'empty', 0, 1, " + me + ", 9)");
    const std::string lfnr = database->scalar("SELECT MAX(LFNr) FROM e_send");
    std::string answer;
    ASSERT_TRUE(eventually(
        [&] { return (answer = database->scalar("SELECT Antwort FROM e_send WHERE LFNr = " + lfnr)) != "empty"; }, 20s))
        << why();
    EXPECT_EQ(answer.substr(answer.size() - 9), kGsmAcceptedData) << answer;
    EXPECT_EQ(gsm->smsAccepted(), 1u);
}

// A connect command goes out as the device's information request 'C' with
// its address as data, to the number the command carries (decimal pairs).
// The device's acknowledgement connects it, and its `gsmdoors` row gets the
// gateway's own number (`HostNumber` of the GSM parameters) as remote id.
TEST_F(GsmChannelTest, ConnectIsSentAsInformationRequest) {
    setGsmParam("HostNumber", "4930123456");
    install();
    addGsmDevice(7, " 49 17 01 23 45");
    ASSERT_TRUE(connectReady()) << why();
    const std::size_t before = modem.lineCount();
    queue(" 00 06 00 5A 04 00 00 04 02 31 11 01 17 2D");
    ASSERT_TRUE(eventually([&] { return gsm->smsAccepted() == 1; }, 45s)) << modem.received();
    const auto lines = modem.lines();
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines[before], "AT+CMGS=\"+4917012345\",145");
    const std::string body = lines[before + 1];
    ASSERT_GE(body.size(), 11u);
    EXPECT_EQ(body.substr(0, 4), "0006");
    EXPECT_EQ(body.substr(6, 2), "43");
    EXPECT_EQ(body.substr(body.size() - 11), "0006246810\x1A") << body;

    const std::string pending = pendingHex(7);
    ASSERT_EQ(pending.substr(9, 3), " 5A") << "the connect command stays pending until answered";
    Array ack;
    parseHexText(" 00 06" + pending.substr(6, 3) + " 51 04", ack);
    comm->receive(std::span<const std::uint8_t>(ack.data(), ack.size()), Protocol::Qor, "");
    EXPECT_EQ(database->scalar("SELECT Remote_ID FROM gsmdoors WHERE Address = 7"), "4930123456");
}

TEST_F(GsmChannelTest, SysstartRestartsTheSetUpAndSmsGoOn) {
    install();
    addGsmDevice(7, "491701234567");
    ASSERT_TRUE(connectReady()) << why();
    const std::size_t before = modem.lineCount();
    modem.sysstart();
    ASSERT_TRUE(eventually([&] { return !gsm->ready(); }, 5s));
    ASSERT_TRUE(eventually([&] { return gsm->ready(); }, 15s)) << modem.received();
    ASSERT_GE(modem.waitForLine(kStorage, 5s, before), 0) << modem.received();
    const auto lines = modem.lines();
    ASSERT_GE(lines.size(), before + kSetUp.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()), kSetUp);
    queue(" 00 06 00 56 04 01");
    EXPECT_TRUE(eventually([&] { return gsm->smsAccepted() == 1; }, 45s)) << modem.received();
}

// The modem's line goes away while an SMS waits for the prompt: reported
// once, the SMS given up; once a modem is there again under the port's name
// it is set up anew (and gets no text in command mode), and SMS go on.
TEST_F(GsmChannelTest, LineLostMidSmsIsReportedOnceAndTheModemIsSetUpAgain) {
    test::TempDir dir;
    const std::string link = dir.file("ttyModem");
    auto first = std::make_unique<sim::ModemSim>();
    ASSERT_TRUE(first->ok());
    std::filesystem::create_symlink(first->slavePath(), link);
    setGsmParam("ComDevice", link);
    install();
    addGsmDevice(7, "491701234567");
    ASSERT_TRUE(connectReady(first.get())) << first->received();
    first->holdPrompt(true);
    const int lost = queue(" 00 06 00 56 04 01");
    ASSERT_GE(first->waitForLine("AT+CMGS=\"+491701234567\",145", 10s), 0) << first->received();

    first.reset();
    std::filesystem::remove(link);
    ASSERT_TRUE(eventually([&] { return gsm->smsSkipped() == 1; }, 5s)) << output->text();
    EXPECT_FALSE(gsm->ready());
    EXPECT_TRUE(output->contains("GSM: Leitung zum Modem unterbrochen; SMS nicht gesendet.")) << output->text();
    std::this_thread::sleep_for(3s);  // gone a while: still one report
    EXPECT_EQ(output->countOf("Fehler beim lesen der COM1 Schnittstelle"), 1u) << output->text();

    sim::ModemSim second;
    ASSERT_TRUE(second.ok());
    std::filesystem::create_symlink(second.slavePath(), link);
    ASSERT_TRUE(eventually([&] { return gsm->ready(); }, 10s)) << second.received() << output->text();
    ASSERT_GE(second.waitForLine(kStorage, 5s), 0);
    EXPECT_EQ(output->countOf("COM1 ist mit GSM verbunden."), 2u);
    // The lost SMS's row has the NACK; the next command goes out as a whole SMS.
    ASSERT_TRUE(waitForAnswer(lost, 10s));
    EXPECT_EQ(answerOf(lost), kGsmNack);
    queue(" 00 06 00 56 04 02");
    ASSERT_TRUE(eventually([&] { return gsm->smsAccepted() == 1; }, 45s)) << second.received();
    const auto lines = second.lines();
    ASSERT_GE(lines.size(), kSetUp.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(kSetUp.size())), kSetUp);
    // No text typed in command mode: each one follows its number.
    for (std::size_t i = kSetUp.size(); i < lines.size(); ++i)
        if (lines[i].back() == '\x1A') {
            EXPECT_EQ(lines[i - 1].rfind("AT+CMGS=", 0), 0u) << second.received();
        }
}

TEST_F(GsmChannelTest, SilentModemIsReportedAndGetsNoSms) {
    modem.setSilent(true);
    GsmTiming timing = testTiming();
    timing.identifyWait = 300;
    install(timing);
    addGsmDevice(7, "491701234567");
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(eventually([&] { return output->contains("GSM kann nicht identifiziert werden!!!"); }, 10s));
    EXPECT_FALSE(gsm->initialized());
    const int row = queue(" 00 06 00 56 04 01");
    ASSERT_TRUE(waitForRounds(20));
    EXPECT_EQ(modem.lines(), (std::vector<std::string>{"ATE0", "AT+CPIN?"}));
    EXPECT_EQ(answerOf(row), "empty");
    EXPECT_EQ(database->scalar("SELECT TC65 FROM communication WHERE Computer = " + me), "")
        << "an open port is not a ready modem";
    // The command could not be handed to the modem: the NACK at its time-out.
    Clock::setOffset(10s);
    ASSERT_TRUE(waitForAnswer(row, 10s));
    EXPECT_EQ(answerOf(row), kGsmNack);
    EXPECT_TRUE(output->contains("GSM: Modem nicht bereit; Befehl an Tür 00007 nicht gesendet")) << output->text();

    // The modem comes to life: set up after its restart, and now it counts as ready.
    modem.setSilent(false);
    modem.sysstart();
    ASSERT_TRUE(eventually([&] { return gsm->ready(); }, 30s)) << why();
    EXPECT_TRUE(eventually([&] { return database->scalar("SELECT TC65 FROM communication WHERE Computer = " + me).size() == 14; }, 10s));
}

// A number that would carry a command into the modem is refused with a
// line; nothing is written, and the row is answered with the NACK at once.
TEST_F(GsmChannelTest, NumberWithCommandIsRefusedAndNothingWritten) {
    install();
    addGsmDevice(7, "4917\"\r\nATD112");
    ASSERT_TRUE(connectReady()) << why();
    const std::size_t before = modem.lineCount();
    const int row = queue(" 00 06 00 56 04 01");
    ASSERT_TRUE(eventually([&] { return gsm->numbersRefused() == 1; }, 10s));
    ASSERT_TRUE(waitForRounds(10));
    EXPECT_EQ(modem.lineCount(), before);
    EXPECT_EQ(answerOf(row), kGsmNack);
    EXPECT_TRUE(output->contains("GSM: Rufnummer \"4917??????112\" von Tür 00007 ist ungültig; keine SMS gesendet.")) << output->text();
}

// ERROR to the number: the text is not typed into command mode, and the next SMS goes out.
TEST_F(GsmChannelTest, RefusedNumberSkipsTheText) {
    install();
    addGsmDevice(7, "491701234567");
    addGsmDevice(8, "491707654321");
    ASSERT_TRUE(connectReady()) << why();
    const std::size_t before = modem.lineCount();
    modem.refuseNumbers(true);
    queue(" 00 06 00 56 04 01");
    ASSERT_TRUE(eventually([&] { return gsm->smsSkipped() == 1; }, 10s));
    modem.refuseNumbers(false);
    queue(" 00 07 00 56 04 01");
    ASSERT_TRUE(eventually([&] { return gsm->smsAccepted() == 1; }, 45s)) << modem.received();
    const auto lines = modem.lines();
    ASSERT_EQ(lines.size(), before + 3);
    EXPECT_EQ(lines[before], "AT+CMGS=\"+491701234567\",145");
    EXPECT_EQ(lines[before + 1], "AT+CMGS=\"+491707654321\",145");
    EXPECT_EQ(lines[before + 2].back(), '\x1A');
}

// While an SMS waits for the modem's prompt, the dispatch is not held up:
// a LAN command is sent at once, and the SMS goes on when the prompt comes.
TEST_F(GsmChannelTest, LanCommandsGoOnWhileAnSmsWaitsForThePrompt) {
    install();
    addGsmDevice(7, "491701234567");
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectReady()) << why();
    modem.holdPrompt(true);
    const std::size_t before = modem.lineCount();
    queue(" 00 06 00 56 04 01");
    ASSERT_GE(modem.waitForLine("AT+CMGS=\"+491701234567\",145", 10s, before), 0);
    queue(" 00 05 00 56 04 01");
    ASSERT_TRUE(lan->waitForCount(1, 5s)) << "the LAN command is sent while the SMS waits";
    EXPECT_EQ(lan->frames()[0].bytes[3], 0x05);
    EXPECT_EQ(gsm->smsDone(), 0u);
    modem.holdPrompt(false);
    EXPECT_TRUE(eventually([&] { return gsm->smsAccepted() == 1; }, 45s)) << modem.received();
}

}  // namespace
}  // namespace quelnet
