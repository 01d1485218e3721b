// EQor devices on the LAN through the send thread and the receive hand-off:
// the e_send queue, time-outs and repeats, the status requests as a
// sequence, the answers and the acknowledgements, with a recording LAN.
#include <gtest/gtest.h>

#include "base/messages.h"
#include "base/settings.h"
#include "gateway/eqor/eqor_handler.h"
#include "platform/clock.h"
#include "telegram/frame.h"
#include "telegram/hex_text.h"
#include "telegram/eqor_telegram.h"
#include "tests/gateway/engine_fixture.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

const std::string kUid = " 11 22 33 44";
const std::string kPc = " 00 00 00 01";

class Eqor : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        setLanParam("TlgBlockDelay", "0");  // the LAN step runs on every round, also on a frozen clock
        setLanParam("StatusTimeout", "30");
    }
    void TearDown() override {
        EngineTest::TearDown();
        Clock::reset();
    }
    void addEqorDevice(int number, const std::string& uid = kUid, const std::string& gk = " 20",
                       const std::string& ip = "127.0.0.1") {
        addLanDevice(number, gk, ip);
        database->exec("UPDATE ausweisdatei SET uidCpu = '" + uid + "', subDevice = 1 WHERE Adresse = " +
                       std::to_string(number));
    }
    // A request of the management software for the device `uid`.
    static std::string request(char ft, const std::string& data = {}, const std::string& uid = kUid) {
        EQorTelegram t(static_cast<std::uint8_t>(ft));
        t.setAddress(uidBytes(uid));
        t.setSource(pcUidBytes(kPc));
        t.setGK(1);
        t.setDN(1);
        if (!data.empty()) t.setDataText(data);
        return t.hexText();
    }
    int queueEqor(const std::string& telegram, int address = 6, int client = 0, int counter = 1) {
        database->exec("INSERT INTO e_send (Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES ('" +
                       telegram + "', 'empty', " + std::to_string(client) + ", " + std::to_string(counter) + ", " +
                       me + ", " + std::to_string(address) + ")");
        return std::stoi(database->scalar("SELECT MAX(LFNr) FROM e_send"));
    }
    std::string eAnswer(int lfnr) {
        return database->scalar("SELECT Antwort FROM e_send WHERE LFNr = " + std::to_string(lfnr));
    }
    // Every EQor frame sent so far, unframed.
    std::vector<EQorTelegram> sent() const {
        std::vector<EQorTelegram> out;
        for (const auto& f : lan->frames()) {
            if (f.protocol != Protocol::EQor) continue;
            Array bytes;
            EXPECT_EQ(unframeEqor(f.bytes, bytes), FrameCheck::Ok);
            out.emplace_back(bytes);
        }
        return out;
    }
    std::vector<EQorTelegram> requests() const {
        std::vector<EQorTelegram> out;
        for (auto& t : sent())
            if (!t.isType('Q')) out.push_back(t);
        return out;
    }
    // "FT data" of every request so far, e.g. "E 00".
    std::string requestTypes() const {
        std::string out;
        for (const auto& t : requests()) out += std::string(out.empty() ? "" : ",") + static_cast<char>(t.getType()) + t.dataHexText();
        return out;
    }
    bool waitForRequests(size_t n) const {
        return test::eventually([&] { return requests().size() >= n; }, 5s);
    }
    // The device's answer `ft` to request `asked`, handed over as the LAN listener does.
    void answer(const EQorTelegram& asked, char ft, const std::string& data = {}, int gk = 0x20,
                const std::string& from = "127.0.0.1") {
        EQorTelegram t(static_cast<std::uint8_t>(ft));
        t.setAddress(asked.sourceBytes());
        t.setSource(asked.destinationBytes());
        t.setFC(static_cast<std::uint8_t>(asked.getFC()));
        t.setGK(static_cast<std::uint8_t>(gk));
        t.setDN(static_cast<std::uint8_t>(asked.getDN()));
        if (!data.empty()) t.setDataText(data);
        comm->receive(t.bytes().span(), Protocol::EQor, from);
    }
    // A telegram `ft` of the device `uid` to this gateway with frame counter `fc`.
    void sendFrom(const std::string& uid, char ft, int fc, const std::string& data = {}) {
        EQorTelegram t(static_cast<std::uint8_t>(ft));
        t.setAddress(pcUidBytes(kPc));
        t.setSource(uidBytes(uid));
        t.setFC(static_cast<std::uint8_t>(fc));
        t.setGK(0x20);
        t.setDN(1);
        if (!data.empty()) t.setDataText(data);
        comm->receive(t.bytes().span(), Protocol::EQor, "127.0.0.1");
    }
    bool waiting(int index) {
        GatewayLock lock(comm->ackMutex());
        return comm->device(index).waiting;
    }
    // Answers every status request sent since the last call (D with X, E
    // with Y, v with x) and those that follow, until a whole round sends no
    // new one; returns their types in order.
    std::string serveStatus() {
        std::string seen;
        for (int n = 0; n < 20; ++n) {
            EXPECT_TRUE(waitForRounds(2));
            const auto all = requests();
            if (served_ >= all.size()) break;
            for (; served_ < all.size(); ++served_) {
                const EQorTelegram& r = all[served_];
                const char reply = r.isType('D') ? 'X' : r.isType('E') ? 'Y' : r.isType('v') ? 'x' : 0;
                if (reply == 0) continue;
                seen += static_cast<char>(r.getType());
                answer(r, reply, " 00 01");
            }
        }
        return seen;
    }
    // Connects with device 6 (and those added before) and answers their first
    // status requests: afterwards they wait for nothing until `TimeLive` 60 s pass.
    void connectIdleDevice() {
        setLanParam("TimeLive", "60");
        addEqorDevice(6);
        ASSERT_TRUE(connectGateway());
        ASSERT_TRUE(waitForRequests(1));
        EXPECT_NE(serveStatus(), "");
        ASSERT_FALSE(waiting(0));
        idle = requests().size();
    }
    size_t served_ = 0;
    size_t idle = 0;  // requests sent until the device was idle
    long antwortRows(int lfnr) { return database->count("send_antwort WHERE LFNr = " + std::to_string(lfnr)); }
    // Moves the frozen clock and lets the send thread see it.
    void advance(std::chrono::seconds s) {
        Clock::advance(s);
        ASSERT_TRUE(waitForRounds());
    }
};

std::string hexOf(const std::vector<std::uint8_t>& bytes) { return toHexText(bytes.data(), bytes.size()); }

TEST_F(Eqor, FirstRequestIsTheStatusRequestAndTheStatusAnswerIsStoredAndAcknowledged) {
    setLanParam("TimeLive", "60");
    addEqorDevice(6);
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    const auto frames = lan->frames();
    EXPECT_EQ(frames[0].protocol, Protocol::EQor);
    EXPECT_EQ(hexOf(frames[0].bytes), " 10 01 44 33 22 11 01 00 00 00 01 44 01 01 10 04 86 3E");
    const std::string before = database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 6");

    // The same answer with GK 1 is a gateway's telegram: not handled.
    const EQorTelegram asked = requests().at(0);
    answer(asked, 'X', " 00 01", 0x01);
    EXPECT_TRUE(waitForRounds());
    EXPECT_EQ(lan->count(), 1u);
    EXPECT_TRUE(waiting(0));

    const size_t lines = database->count("monitor");
    answer(asked, 'X', " 00 01");
    ASSERT_TRUE(lan->waitForCount(2, 5s));
    EXPECT_EQ(lan->frames()[1].protocol, Protocol::EQor);  // on the device's EQor port
    EXPECT_EQ(hexOf(lan->frames()[1].bytes), " 10 01 44 33 22 11 01 00 00 00 01 51 01 01 10 04 D3 66");
    EXPECT_NE(database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 6"), before);
    EXPECT_TRUE(test::eventually([&] { return database->count("monitor WHERE Text LIKE '%-> %'") > 0; }, 5s));
    EXPECT_TRUE(test::eventually([&] { return static_cast<size_t>(database->count("monitor")) > lines; }, 5s));
}

TEST_F(Eqor, SilentDeviceIsAskedAgainThenAnsweredByTheTimeOutAndMarkedOffline) {
    setLanParam("TlgTimeout", "1");
    setLanParam("TlgRepeatNumber", "2");
    addEqorDevice(6);
    Clock::freeze(Clock::now());
    ASSERT_TRUE(connectGateway());
    const int lfnr = queueEqor(request('O', " 01"));
    ASSERT_TRUE(waitForRequests(1));
    // Time-out max(TlgTimeout, 2): nothing after one second, the repeat after two.
    advance(1s);
    EXPECT_EQ(requests().size(), 1u);
    advance(1s);
    ASSERT_TRUE(waitForRequests(2));
    advance(2s);
    ASSERT_TRUE(waitForRequests(3));
    EXPECT_EQ(eAnswer(lfnr), "empty");
    advance(2s);
    ASSERT_TRUE(test::eventually([&] { return eAnswer(lfnr) != "empty"; }, 5s));
    const auto all = requests();
    ASSERT_EQ(all.size(), 3u);
    for (const auto& t : all) EXPECT_EQ(t.hexText(), all[0].hexText());  // the same telegram again
    EXPECT_EQ(eAnswer(lfnr), format(" 44 33 22 11 01 00 00 00 %02X 4E 20 00 01 02", all[0].getFC() + 1));
    EXPECT_EQ(database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 6"), " 00 00 00 00 00 00 00");
    EXPECT_EQ(database->count("historie WHERE Adresse = 6 AND Alarmart = ' 00 00' AND Quitung IS NULL"), 1);
    EXPECT_FALSE(waiting(0));
    advance(2s);
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(Eqor, InformationRowIsSentOnceAndKeepsThePortWithoutAdapterRecord) {
    setLanParam("TlgTimeout", "1");
    setLanParam("TlgRepeatNumber", "2");
    addEqorDevice(6);
    {
        GatewayLock lock(comm->ackMutex());
    }
    Clock::freeze(Clock::now());
    ASSERT_TRUE(connectGateway());
    {
        GatewayLock lock(comm->ackMutex());
        comm->device(0).lanPort = 10123;
    }
    // Information kind 6, the adapter 127.0.0.5, of which there is no record.
    const int lfnr = queueEqor(request('Z', " 00 00 06 00 7F 00 00 05"));
    ASSERT_TRUE(waitForRequests(1));
    for (int i = 0; i < 3; ++i) advance(2s);
    EXPECT_EQ(requests().size(), 1u);
    ASSERT_TRUE(test::eventually([&] { return eAnswer(lfnr) != "empty"; }, 5s));
    GatewayLock lock(comm->ackMutex());
    EXPECT_EQ(comm->device(0).channelAddress, "127.0.0.5");
    EXPECT_EQ(comm->device(0).lanPort, 10123);
}

TEST_F(Eqor, StatusRequestsRunAsASequence) {
    // Only the E-poll and the configuration request: the 'D' of " stl:" runs at its own interval.
    setLanParam("TimeLive", "60");
    setLanParam("StatusTimeout", "3");
    setLanParam("StatusRepeatNumber", "0");
    addEqorDevice(6);
    Clock::freeze(Clock::now());
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(requestTypes(), "D");
    answer(requests()[0], 'X', " 00 01");
    // no answer yet to the E-poll: no 'v'
    ASSERT_TRUE(waitForRequests(2));
    ASSERT_TRUE(waitForRounds());
    EXPECT_EQ(requestTypes(), "D,E 00");
    // 'Y' → 'v' whenever the device is not waiting
    answer(requests()[1], 'Y', " 00 00");
    ASSERT_TRUE(waitForRequests(3));
    EXPECT_EQ(requestTypes(), "D,E 00,v 00");
    answer(requests()[2], 'Q');  // not the configuration: asked again
    ASSERT_TRUE(waitForRequests(4));
    EXPECT_EQ(requestTypes(), "D,E 00,v 00,v 00");
    // 'x' → no further 'v'
    answer(requests()[3], 'x', " 01 02");
    ASSERT_TRUE(waitForRounds());
    EXPECT_EQ(requestTypes(), "D,E 00,v 00,v 00");
    // The next status request gets no answer: its final time-out starts the E-poll again.
    advance(61s);
    ASSERT_TRUE(waitForRequests(5));
    EXPECT_EQ(requests()[4].getType(), 'D');
    advance(3s);
    EXPECT_FALSE(waiting(0));
    EXPECT_EQ(requests().size(), 5u);
    advance(61s);
    ASSERT_TRUE(waitForRequests(6));
    answer(requests()[5], 'X', " 00 01");
    ASSERT_TRUE(waitForRequests(7));
    EXPECT_EQ(requestTypes(), "D,E 00,v 00,v 00,D,D,E 00");
}

TEST_F(Eqor, MultiPartAnswerOfACommand) {
    setLanParam("TlgTimeout", "30");
    addEqorDevice(6);
    ASSERT_TRUE(connectGateway());
    const int lfnr = queueEqor(request('G', " 05"), 6, 7, 3);
    ASSERT_TRUE(waitForRequests(1));
    const EQorTelegram asked = requests()[0];
    for (int part = 0; part < 3; ++part) {
        EXPECT_EQ(eAnswer(lfnr), "empty") << part;
        answer(asked, 'A', format(" %02X", part));
    }
    EXPECT_EQ(database->count("send_antwort WHERE LFNr = " + std::to_string(lfnr) + " AND Client = 7"), 3);
    // The acknowledgement the device would send to the command.
    EXPECT_EQ(eAnswer(lfnr), " 01 00 00 00 44 33 22 11 " + asked.fcText().substr(1) + " 51 01 01");
    EXPECT_FALSE(waiting(0));
    // A late part finds the row answered: no further row.
    answer(asked, 'A', " 09");
    EXPECT_EQ(database->count("send_antwort WHERE LFNr = " + std::to_string(lfnr)), 3);

    // 'K' ends a command at once, whatever its frame counter.
    const int second = queueEqor(request('G', " 06"), 6, 7, 3);
    ASSERT_TRUE(waitForRequests(2));
    answer(requests()[1], 'A', " 00");
    EQorTelegram other = requests()[1];
    other.setFC(static_cast<std::uint8_t>(other.getFC() + 40));
    answer(other, 'K');
    EXPECT_NE(eAnswer(second), "empty");
    EXPECT_EQ(database->count("send_antwort WHERE LFNr = " + std::to_string(second)), 1);
    EXPECT_FALSE(waiting(0));
}

TEST_F(Eqor, RowsThatCannotBeServedAreLoggedOnce) {
    setSetting("Debug", "Debug", "1");
    addEqorDevice(6);
    ASSERT_TRUE(connectGateway());
    const int unknown = queueEqor(request('O', " 01", " 55 66 77 88"));
    const int shortRow = queueEqor(" 44 33 22 11 01 00 00 00 01 4F 01");
    ASSERT_TRUE(waitForRounds(5));
    EXPECT_EQ(eAnswer(unknown), "empty");
    EXPECT_EQ(eAnswer(shortRow), "empty");
    EXPECT_TRUE(test::eventually([&] { return database->count("monitor WHERE Text LIKE '%Telegramm in DB aber Adresse unbekannt%'") == 1; }, 5s));  // written at the end of a send round
    EXPECT_TRUE(test::eventually([&] { return database->count("monitor WHERE Text LIKE '%kuerzer als 12 Bytes%'") == 1; }, 5s));  // written at the end of a send round
    EXPECT_TRUE(requests().empty());
}

TEST_F(Eqor, AnswersFromElsewhereOrTooLateChangeNothing) {
    setLanParam("TlgTimeout", "30");
    addEqorDevice(6);
    ASSERT_TRUE(connectGateway());
    const int lfnr = queueEqor(request('O', " 01"));
    ASSERT_TRUE(waitForRequests(1));
    const EQorTelegram asked = requests()[0];
    // Another host answers for the device: dropped with a line.
    answer(asked, 'Q', {}, 0x20, "127.0.0.9");
    EXPECT_TRUE(waiting(0));
    EXPECT_EQ(eAnswer(lfnr), "empty");
    EXPECT_TRUE(test::eventually([&] { return database->count("monitor WHERE Text LIKE '%fremder Adresse IP:127.0.0.9%'") == 1; }, 5s));  // written at the end of a send round
    // Content shorter than a header is dropped with a line.
    const std::vector<std::uint8_t> shortOne(asked.bytes().data(), asked.bytes().data() + 11);
    comm->receive(shortOne, Protocol::EQor, "127.0.0.1");
    EXPECT_TRUE(test::eventually([&] { return database->count("monitor WHERE Text LIKE '%zu kurz (11 Bytes)%'") == 1; }, 5s));  // written at the end of a send round
    // A 'u' while no information request waits changes no device.
    answer(asked, 'u', " 00 00 06 00 7F 00 00 01");
    EXPECT_TRUE(test::eventually([&] { return database->count("monitor WHERE Text LIKE '%ohne offene Anfrage%'") == 1; }, 5s));  // written at the end of a send round
    EXPECT_TRUE(waiting(0));
    // The acknowledgement answers the row; a late second one does not write it again.
    answer(asked, 'Q');
    const std::string first = eAnswer(lfnr);
    EXPECT_NE(first, "empty");
    database->exec("UPDATE e_send SET Antwort = 'read by the client' WHERE LFNr = " + std::to_string(lfnr));
    answer(asked, 'Q');
    answer(asked, 's', " 01");
    EXPECT_EQ(eAnswer(lfnr), "read by the client");
    EXPECT_EQ(database->count("send_antwort"), 0);
}

TEST_F(Eqor, FinalTimeOutsRunWithAFullPacket) {
    // Nothing leaves the gateway: the packet stays full of devices that wait.
    setLanParam("TlgTimeout", "1");
    setLanParam("TlgRepeatNumber", "0");
    setLanParam("TlgNumberInPacket", "2");
    addEqorDevice(6, " 11 22 33 44");
    addEqorDevice(7, " 11 22 33 45");
    addEqorDevice(8, " 11 22 33 46");
    lan->failSends = true;
    Clock::freeze(Clock::now());
    ASSERT_TRUE(connectGateway());
    const int a = queueEqor(request('O', " 01", " 11 22 33 44"), 6);
    const int b = queueEqor(request('O', " 01", " 11 22 33 45"), 7);
    const int c = queueEqor(request('O', " 01", " 11 22 33 46"), 8);
    ASSERT_TRUE(test::eventually([&] { return waiting(0) && waiting(1); }, 5s));
    ASSERT_TRUE(waitForRounds());
    EXPECT_FALSE(waiting(2));  // no room for the third row
    advance(2s);
    ASSERT_TRUE(test::eventually([&] { return eAnswer(a) != "empty" && eAnswer(b) != "empty"; }, 5s));
    advance(1s);  // the queue is read again once its cycle's packet time has passed
    ASSERT_TRUE(test::eventually([&] { return waiting(2); }, 5s));  // room again: the third row is read
    advance(2s);
    ASSERT_TRUE(test::eventually([&] { return eAnswer(c) != "empty"; }, 5s));
    EXPECT_EQ(eAnswer(c).substr(0, 36), " 46 33 22 11 01 00 00 00 02 4E 20 00");
}

// What each answer does at a device that waits: the row it changes (only its
// own request's), whether the device waits on, and that the request is not
// sent again because of it.
struct WaitingCase {
    const char* name;
    char request;            // the e_send row's type
    const char* requestData;
    int counter;             // the row's Counter
    int repeats;             // TlgRepeatNumber
    char answerType;
    const char* answerData;
    bool rowAnswered;
    bool waitsOn;
    long antwortRows;        // Send_Antwort rows of the request
};

class EqorWaiting : public Eqor, public ::testing::WithParamInterface<WaitingCase> {};

TEST_P(EqorWaiting, AnswerAtAWaitingDevice) {
    const WaitingCase& c = GetParam();
    setLanParam("TlgTimeout", "30");
    setLanParam("TlgRepeatNumber", std::to_string(c.repeats));
    connectIdleDevice();
    const int lfnr = queueEqor(request(c.request, c.requestData), 6, 0, c.counter);
    ASSERT_TRUE(waitForRequests(idle + 1));
    const EQorTelegram asked = requests()[idle];
    ASSERT_EQ(asked.getType(), c.request);
    answer(asked, c.answerType, c.answerData);
    ASSERT_TRUE(waitForRounds());
    EXPECT_EQ(eAnswer(lfnr) != "empty", c.rowAnswered) << eAnswer(lfnr);
    EXPECT_EQ(waiting(0), c.waitsOn);
    EXPECT_EQ(antwortRows(lfnr), c.antwortRows);
    EXPECT_EQ(requests().size(), idle + 1) << requestTypes();
}

const WaitingCase kWaitingCases[] = {
    {"PartOfAConfigurationRequest", 's', " 01", 3, 0, 's', " 01", false, true, 1},
    {"LastPartOfAConfigurationRequest", 's', " 01", 1, 0, 's', " 01", true, false, 1},
    {"ConfigurationPartWhileACommandWaits", 'O', " 01", 1, 0, 's', " 01", false, true, 0},
    {"DoorStateWhileACommandWaits", 'O', " 01", 1, 0, 'V', " 00 01", false, true, 0},
    {"InformationAnswersItsRequest", 'w', "", 1, 0, 'u', "", true, false, 0},
    {"InformationWhileACommandWaits", 'O', " 01", 1, 0, 'u', "", false, true, 0},
    {"ExtendedHbqStatusAnswersItsRow", 'E', " 02 01", 1, 0, 'B', " 02 01 00", true, false, 0},
    {"NegativeAnswerWithRepeatsLeft", 'O', " 01", 1, 2, 'N', " 01 05", false, true, 0},
    {"NegativeAnswerWithoutRepeats", 'O', " 01", 1, 0, 'N', " 01 05", true, false, 0},
    {"AcknowledgementOfAConfigurationPart", 's', " 01", 2, 0, 'Q', "", false, true, 1},
};
INSTANTIATE_TEST_SUITE_P(Answers, EqorWaiting, ::testing::ValuesIn(kWaitingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Eqor, ConfigurationRequestInThreePartsIsSentOnceAndCompletedByTheLast) {
    setLanParam("TlgTimeout", "30");
    connectIdleDevice();
    const int lfnr = queueEqor(request('s', " 01"), 6, 7, 3);
    ASSERT_TRUE(waitForRequests(idle + 1));
    const EQorTelegram asked = requests()[idle];
    for (int part = 0; part < 3; ++part) {
        EXPECT_EQ(eAnswer(lfnr), "empty") << part;
        EXPECT_TRUE(waiting(0)) << part;
        answer(asked, 's', format(" %02X", part));
        ASSERT_TRUE(waitForRounds()) << part;
        EXPECT_EQ(requests().size(), idle + 1) << part;
    }
    EXPECT_EQ(database->count("send_antwort WHERE LFNr = " + std::to_string(lfnr) + " AND Client = 7"), 3);
    EXPECT_EQ(eAnswer(lfnr), " 01 00 00 00 44 33 22 11 " + asked.fcText().substr(1) + " 51 01 01");
    EXPECT_FALSE(waiting(0));
}

TEST_F(Eqor, CommandIsSentOnceAcrossADoorStateAndTakesItsOwnAcknowledgement) {
    setLanParam("TlgTimeout", "30");
    connectIdleDevice();
    const int lfnr = queueEqor(request('O', " 01"));
    ASSERT_TRUE(waitForRequests(idle + 1));
    const EQorTelegram asked = requests()[idle];
    answer(asked, 'V', " 00 01");
    ASSERT_TRUE(waitForRounds(5));
    EXPECT_EQ(requests().size(), idle + 1) << requestTypes();
    EXPECT_EQ(eAnswer(lfnr), "empty");
    EXPECT_TRUE(waiting(0));
    answer(asked, 'Q');
    EXPECT_NE(eAnswer(lfnr), "empty");
    EXPECT_FALSE(waiting(0));
    ASSERT_TRUE(waitForRounds());
    EXPECT_EQ(requests().size(), idle + 1) << requestTypes();
}

// Information rows without information: the door keeps its channel and
// address, the row is answered, and commands and polls go on as before.
struct InfoRowCase {
    const char* name;
    char type;
    const char* data;
    char sentAs;      // what goes out for the row (0: nothing, answered at once)
    char answerType;  // the device's answer to it
    bool polled;      // status requests go on afterwards
};

class EqorInfoRow : public Eqor, public ::testing::WithParamInterface<InfoRowCase> {};

TEST_P(EqorInfoRow, DoorStaysReachable) {
    const InfoRowCase& c = GetParam();
    setLanParam("TlgTimeout", "30");
    Clock::freeze(Clock::now());
    connectIdleDevice();
    const int row = queueEqor(request(c.type, c.data));
    if (c.sentAs != 0) {
        ASSERT_TRUE(waitForRequests(idle + 1)) << requestTypes();
        EXPECT_EQ(requests()[idle].getType(), c.sentAs);
        answer(requests()[idle], c.answerType);
    }
    ASSERT_TRUE(test::eventually([&] { return eAnswer(row) != "empty"; }, 5s));
    {
        GatewayLock lock(comm->ackMutex());
        EXPECT_EQ(comm->device(0).channelKind, 6);
        EXPECT_EQ(comm->device(0).channelAddress, "127.0.0.1");
        EXPECT_EQ(comm->device(0).connected, c.polled);
    }
    std::string polls = serveStatus();
    if (polls.find('D') == std::string::npos) {
        advance(61s);
        polls += serveStatus();
    }
    EXPECT_EQ(polls.find('D') != std::string::npos, c.polled) << polls;
    const size_t before = requests().size();
    const int command = queueEqor(request('O', " 01"));
    ASSERT_TRUE(waitForRequests(before + 1)) << requestTypes();
    EXPECT_EQ(requests().back().getType(), 'O');
    answer(requests().back(), 'Q');
    EXPECT_NE(eAnswer(command), "empty");
}

const InfoRowCase kInfoRowCases[] = {
    {"ConnectWithoutData", 'Z', "", 'C', 'Q', true},
    {"InformationRequestWithoutData", 'w', "", 'w', 'u', true},
    {"DisconnectWithZeroData", 'Z', " 00 00 00 00 00 00 00 00", 0, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Rows, EqorInfoRow, ::testing::ValuesIn(kInfoRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A door-panel row of an EQor door lives in e_send: its acknowledgement
// takes it from there and leaves a send row with the same number alone.
TEST_F(Eqor, PanelRowIsDeletedFromItsOwnTableOnly) {
    setLanParam("TlgTimeout", "30");
    connectIdleDevice();
    const int lfnr = queueEqor(request('V', " 00 56 01 03"));
    database->exec("INSERT INTO send (LFNr, Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES (" +
                   std::to_string(lfnr) + ", ' 00 09 00 4F 01', 'empty', 0, 1, 'another', 10)");
    ASSERT_TRUE(waitForRequests(idle + 1));
    {
        GatewayLock lock(comm->ackMutex());
        comm->device(0).deleteMark = 1;  // as the panel logic marks its own rows
    }
    answer(requests()[idle], 'Q');
    EXPECT_EQ(database->count("e_send WHERE LFNr = " + std::to_string(lfnr)), 0);
    EXPECT_EQ(database->scalar("SELECT Antwort FROM send WHERE LFNr = " + std::to_string(lfnr)), "empty");
    EXPECT_FALSE(waiting(0));
}

TEST_F(Eqor, InformationFromAnotherDoorChangesNothing) {
    setLanParam("TlgTimeout", "30");
    const std::string other = " 11 22 33 55";
    addEqorDevice(7, other);
    connectIdleDevice();
    const int lfnr = queueEqor(request('w'));
    ASSERT_TRUE(waitForRequests(idle + 1));
    const EQorTelegram asked = requests().back();
    ASSERT_EQ(asked.getType(), 'w');
    sendFrom(other, 'u', asked.getFC());
    ASSERT_TRUE(waitForRounds());
    {
        GatewayLock lock(comm->ackMutex());
        const int six = comm->device(0).addressNumber() == 5 ? 0 : 1;
        EXPECT_EQ(comm->device(six).uidCpu, kUid);
        EXPECT_TRUE(comm->device(six).waiting);
        EXPECT_EQ(comm->device(1 - six).uidCpu, other);
    }
    EXPECT_EQ(eAnswer(lfnr), "empty");
    // From the door asked: taken.
    sendFrom(kUid, 'u', asked.getFC());
    EXPECT_NE(eAnswer(lfnr), "empty");
}

TEST_F(Eqor, ConnectRowOfANewDeviceWithoutCpuIdGetsItsOwnRecord) {
    setLanParam("TlgTimeout", "30");
    addEqorDevice(6, " 00 00 00 00");
    ASSERT_TRUE(connectGateway());
    addLanDevice(9, " 20", "127.0.0.9");  // registered, not yet in the gateway's table
    const int lfnr = queueEqor(request('Z', " 00 08 06 00 7F 00 00 09", " 00 00 00 00"), 9);
    // Sent to the new device's adapter; without a CPU id it is answered at once.
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    EXPECT_EQ(lan->frames()[0].ip, "127.0.0.9");
    ASSERT_TRUE(test::eventually([&] { return eAnswer(lfnr) != "empty"; }, 5s));
    ASSERT_TRUE(waitForRounds());
    EXPECT_EQ(lan->count(), 1u);
    GatewayLock lock(comm->ackMutex());
    ASSERT_EQ(comm->deviceCount(), 2);
    EXPECT_EQ(comm->device(0).channelAddress, "127.0.0.1");
    EXPECT_FALSE(comm->device(0).waiting);
    EXPECT_EQ(comm->device(1).addressNumber(), 8);
    EXPECT_EQ(comm->device(1).channelAddress, "127.0.0.9");
}

// An indexed extended status is stored only when it changed, and only then
// acknowledged; the sub-door of the status byte goes to the registry.
TEST_F(Eqor, ExtendedStatusIsStoredWhenChangedAndSetsTheSubDoor) {
    setLanParam("TimeLive", "0");
    addEqorDevice(6, kUid, " 04");
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(waitForRounds());
    const size_t before = lan->count();
    EQorTelegram probe(std::uint8_t{'D'});
    probe.setAddress(uidBytes(kUid));
    probe.setSource(pcUidBytes(kPc));
    probe.setDN(1);
    answer(probe, 'X', " 04 05 06", 0x04);
    ASSERT_TRUE(lan->waitForCount(before + 1, 5s));
    EXPECT_EQ(database->count("status_ext WHERE Address = 6 AND TlgIndex = 4"), 1);
    EXPECT_EQ(database->scalar("SELECT DeviceSubDoor FROM ausweisdatei WHERE Adresse = 6"), "2");
    answer(probe, 'X', " 04 05 06", 0x04);  // unchanged: neither written nor acknowledged
    ASSERT_TRUE(waitForRounds());
    EXPECT_EQ(lan->count(), before + 1);
    answer(probe, 'X', " 04 05 07", 0x04);
    EXPECT_TRUE(lan->waitForCount(before + 2, 5s));
    EXPECT_EQ(database->scalar("SELECT Data FROM status_ext WHERE Address = 6 AND TlgIndex = 4"), " 05 07");
}

// Every acknowledgement the handler sends is written to the monitor with its bytes.
TEST_F(Eqor, AcknowledgementsAreWrittenToTheMonitor) {
    connectIdleDevice();
    const size_t frames = lan->count();
    answer(requests()[0], 'X', " 00 02");  // a status report of its own
    ASSERT_TRUE(lan->waitForCount(frames + 1, 5s));
    long acks = 0;
    for (const auto& t : sent()) acks += t.isType('Q') ? 1 : 0;
    EXPECT_EQ(acks, 4);  // the first status, the HBQ status, the configuration and the report
    EXPECT_TRUE(test::eventually([&] { return database->count("monitor WHERE Text LIKE '<- %Tlg:ACK%'") == acks; }, 5s))
        << database->count("monitor WHERE Text LIKE '<- %Tlg:ACK%'");
    EXPECT_EQ(database->count("monitor WHERE Text LIKE '<- %Tlg:ACK% 44 33 22 11 01 00 00 00 01 51 01 01'"), 2);
}

}  // namespace
}  // namespace quelnet
