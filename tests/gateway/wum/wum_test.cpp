// Wum devices on the LAN through the send thread and the receive hand-off:
// the status request and its repeats, the reports, the send_wum queue with
// its information rows and time-outs, with a recording LAN.
#include <gtest/gtest.h>

#include "base/messages.h"
#include "gateway/wum/wum_handler.h"
#include "platform/clock.h"
#include "telegram/hex_text.h"
#include "tests/gateway/engine_fixture.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

const std::string kStatusRequestFrame = " 02 02 01 04 51 12 00 00 00 01 48 E4";
// The device's status report as the receive parser hands it over: the telegram and its check bytes.
const std::string kReport = " 01 02 02 51 13 00 05 C8 01";
const std::string kAck = " 00 00 00 51 31 00 00 00 00 00 00 00 00";
const std::string kTimeOut = " 00 01 00 00 00 01 02";
// GROUP 'Z': address 00 05, information kind 6, the adapter 127.0.0.1.
const std::string kInformation = " 02 01 08 5A 00 00 05 06 00 7F 00 00 01";

class Wum : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        setLanParam("TlgBlockDelay", "0");  // the LAN step runs on every round, also on a frozen clock
        setLanParam("TimeLive", "0");       // no status requests unless a test asks
        setLanParam("TlgRepeatNumber", "0");
    }
    void TearDown() override {
        EngineTest::TearDown();
        Clock::reset();
    }
    int queueWum(const std::string& telegram, int address = 6) {
        database->exec("INSERT INTO send_wum (Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES ('" +
                       telegram + "', 'empty', 0, 1, " + me + ", " + std::to_string(address) + ")");
        return std::stoi(database->scalar("SELECT MAX(LFNr) FROM send_wum"));
    }
    std::string wumAnswer(int lfnr) {
        return database->scalar("SELECT Antwort FROM send_wum WHERE LFNr = " + std::to_string(lfnr));
    }
    std::string status() { return database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 6"); }
    // The frames sent so far, as hex text.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& f : lan->frames()) {
            EXPECT_EQ(f.protocol, Protocol::Wum);
            out.push_back(toHexText(f.bytes.data(), f.bytes.size()));
        }
        return out;
    }
    void receive(const std::string& hex, const std::string& from = "127.0.0.1") {
        const Array bytes = hexTextBytes(hex);
        comm->receive(bytes.span(), Protocol::Wum, from);
    }
    bool waiting(int index) {
        GatewayLock lock(comm->ackMutex());
        return comm->device(index).waiting;
    }
    void advance(std::chrono::seconds s) {
        Clock::advance(s);
        ASSERT_TRUE(waitForRounds());
    }
    long lines(const std::string& like) { return database->count("monitor WHERE Text LIKE '" + like + "'"); }
};

TEST_F(Wum, StatusRequestOnTheWireAndTheReportFromTheDevicesAddress) {
    setLanParam("TimeLive", "60");
    setLanParam("StatusTimeout", "30");
    addLanDevice(6, " 31");
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    EXPECT_EQ(sent().at(0), kStatusRequestFrame);
    EXPECT_TRUE(waiting(0));
    const std::string before = status();

    // From an address no device has: logged and dropped.
    receive(kReport, "127.0.0.9");
    EXPECT_TRUE(test::eventually([&] { return lines("%unbekannter T%IP:127.0.0.9%") == 1; }, 5s));
    EXPECT_EQ(status(), before);
    EXPECT_TRUE(waiting(0));
    // Shorter than a header and its check: dropped with a line.
    receive(" 01 02 00 51 13 00");
    EXPECT_TRUE(test::eventually([&] { return lines("%Wum-Telegramm zu kurz (6 Bytes)%") == 1; }, 5s));
    EXPECT_TRUE(waiting(0));

    // From the device: stored with its check bytes, the request released, a "-> " line.
    receive(kReport);
    EXPECT_EQ(status(), kReport);
    EXPECT_FALSE(waiting(0));
    EXPECT_TRUE(test::eventually([&] { return lines("-> %") >= 1; }, 5s));
    EXPECT_TRUE(waitForRounds());
    EXPECT_EQ(lan->count(), 1u);  // TimeLive has not passed again
}

TEST_F(Wum, SilentDeviceGetsTheRequestStatusRepeatNumberPlusTwoTimesThenIsOffline) {
    setLanParam("TimeLive", "60");
    setLanParam("StatusTimeout", "2");
    setLanParam("StatusRepeatNumber", "2");
    addLanDevice(6, " 31");
    Clock::freeze(Clock::now());
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    for (size_t n = 2; n <= 4; ++n) {
        advance(1s);
        EXPECT_EQ(lan->count(), n - 1);
        advance(1s);
        ASSERT_TRUE(lan->waitForCount(n, 5s));
    }
    EXPECT_TRUE(waiting(0));
    advance(2s);
    ASSERT_TRUE(test::eventually([&] { return status() == " 00 00 00 00 00 00 00"; }, 5s)) << status();
    EXPECT_FALSE(waiting(0));
    for (const auto& frame : sent()) EXPECT_EQ(frame, kStatusRequestFrame);
    advance(2s);
    EXPECT_EQ(lan->count(), 4u);
}

// A GROUP 'Z' row goes out as the status request; the report answers it and
// the answer outlives the time-out; without a report the time-out answers it.
class WumInformation : public Wum, public ::testing::WithParamInterface<bool> {};

TEST_P(WumInformation, RowIsAnsweredByTheReportOrByTheTimeOut) {
    const bool answered = GetParam();
    setLanParam("TlgTimeout", "1");
    addLanDevice(6, " 31");
    Clock::freeze(Clock::now());
    ASSERT_TRUE(connectGateway());
    const int lfnr = queueWum(kInformation);
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    EXPECT_EQ(sent().back(), kStatusRequestFrame);
    if (answered) {
        receive(kReport);
        EXPECT_EQ(wumAnswer(lfnr), kAck);
        EXPECT_FALSE(waiting(0));
    }
    advance(2s);
    advance(2s);
    ASSERT_TRUE(test::eventually([&] { return wumAnswer(lfnr) != "empty"; }, 5s));
    EXPECT_EQ(wumAnswer(lfnr), answered ? kAck : kTimeOut);
    EXPECT_EQ(status(), answered ? kReport : " 00 00 00 00 00 00 00");
    EXPECT_EQ(lan->count(), 1u);  // no repeats with TlgRepeatNumber 0
}

INSTANTIATE_TEST_SUITE_P(AnsweredAndSilent, WumInformation, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Answered" : "Silent"; });

// TlgTimeout and the answer time-out it gives (at least two seconds).
class WumTimeOut : public Wum, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(WumTimeOut, IsTlgTimeoutButAtLeastTwoSeconds) {
    const auto [tlgTimeout, seconds] = GetParam();
    setLanParam("TlgTimeout", std::to_string(tlgTimeout));
    addLanDevice(6, " 31");
    Clock::freeze(Clock::now());
    ASSERT_TRUE(connectGateway());
    const int lfnr = queueWum(kInformation);
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    advance(std::chrono::seconds(seconds - 1));
    EXPECT_EQ(wumAnswer(lfnr), "empty");
    advance(1s);
    EXPECT_TRUE(test::eventually([&] { return wumAnswer(lfnr) == kTimeOut; }, 5s)) << wumAnswer(lfnr);
}

INSTANTIATE_TEST_SUITE_P(Seconds, WumTimeOut, ::testing::Values(std::pair{1, 2}, std::pair{5, 5}),
                         [](const auto& info) { return "TlgTimeout" + std::to_string(info.param.first); });

TEST_F(Wum, WhileTheDeviceWaitsOnlyInformationConnectAndInformationRequestRowsAreTaken) {
    setLanParam("TimeLive", "60");
    setLanParam("StatusTimeout", "30");
    addLanDevice(6, " 31");
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(lan->waitForCount(1, 5s));  // the status request; no report comes
    const int command = queueWum(" 02 01 00 51 20 01 00");  // LEN is set from the data when it goes out
    ASSERT_TRUE(waitForRounds(10));
    EXPECT_EQ(lan->count(), 1u);
    EXPECT_EQ(wumAnswer(command), "empty");
    // A GROUP 'C' row is taken; a command is answered once it went out, and the one waiting follows.
    const int connect = queueWum(" 02 01 00 43 00");
    ASSERT_TRUE(test::eventually([&] { return wumAnswer(connect) != "empty"; }, 5s));
    EXPECT_EQ(wumAnswer(connect), kAck);
    ASSERT_TRUE(test::eventually([&] { return wumAnswer(command) != "empty"; }, 5s));
    EXPECT_EQ(wumAnswer(command), kAck);
    const auto frames = sent();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].substr(0, 18), " 02 02 01 00 43 00");
    EXPECT_EQ(frames[2].substr(0, 24), " 02 02 01 02 51 20 01 00");
}

// Information kind 6 names the adapter; one without a record keeps the port the device had.
TEST_F(Wum, InformationRowKeepsThePortWithoutAdapterRecord) {
    setLanParam("TlgTimeout", "30");
    addLanDevice(6, " 31");
    ASSERT_TRUE(connectGateway());
    {
        GatewayLock lock(comm->ackMutex());
        comm->device(0).lanPort = 10123;
    }
    queueWum(" 02 01 08 5A 00 00 05 06 00 7F 00 00 05");  // the adapter 127.0.0.5
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    EXPECT_EQ(lan->frames()[0].ip, "127.0.0.5");
    EXPECT_EQ(lan->frames()[0].port, 10123);
    GatewayLock lock(comm->ackMutex());
    EXPECT_EQ(comm->device(0).channelAddress, "127.0.0.5");
    EXPECT_EQ(comm->device(0).lanPort, 10123);
}

// With the packet full of telegrams that cannot go out, the final time-out
// still runs, frees its place, and the queue is read again.
TEST_F(Wum, FinalTimeOutRunsWithAFullPacket) {
    setLanParam("TlgTimeout", "1");
    setLanParam("TlgNumberInPacket", "1");
    addLanDevice(6, " 31");
    lan->failSends = true;
    Clock::freeze(Clock::now());
    ASSERT_TRUE(connectGateway());
    const int first = queueWum(kInformation);
    const int second = queueWum(" 02 01 02 51 20 01 00");
    ASSERT_TRUE(waitForRounds(5));
    advance(2s);
    ASSERT_TRUE(test::eventually([&] { return wumAnswer(first) == kTimeOut; }, 5s)) << wumAnswer(first);
    EXPECT_EQ(wumAnswer(second), "empty");
    advance(1s);  // the queue's pacing lets the second row in
    advance(2s);
    EXPECT_TRUE(test::eventually([&] { return wumAnswer(second) == kTimeOut; }, 5s)) << wumAnswer(second);
}

// The connected mark cleared by an information row is set again by the
// report that answers it: status requests go on.
TEST_F(Wum, DeviceIsPolledAgainAfterItsInformationRow) {
    setLanParam("TimeLive", "60");
    setLanParam("StatusTimeout", "30");
    addLanDevice(6, " 31");
    Clock::freeze(Clock::now());
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    receive(kReport);
    ASSERT_FALSE(waiting(0));
    const int lfnr = queueWum(kInformation);
    ASSERT_TRUE(lan->waitForCount(2, 5s));
    receive(kReport);
    EXPECT_EQ(wumAnswer(lfnr), kAck);
    advance(61s);
    ASSERT_TRUE(lan->waitForCount(3, 5s));
    EXPECT_EQ(sent().at(2), kStatusRequestFrame);
}

// A GROUP 'Z' row whose `Adresse` names no device while its data address
// names one: that device takes it, once; no record is added and no other
// table is written.
TEST_F(Wum, InformationRowWithAMismatchedAddressIsAnsweredOnce) {
    setLanParam("TlgTimeout", "30");
    addLanDevice(6, " 31");
    ASSERT_TRUE(connectGateway());
    const int lfnr = queueWum(kInformation, 9);  // its data address is 00 05, the device 6
    database->exec("INSERT INTO send (LFNr, Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES (" +
                   std::to_string(lfnr) + ", ' 00 09 00 4F 01', 'empty', 0, 1, 'another', 10)");
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    ASSERT_TRUE(waitForRounds(10));
    EXPECT_EQ(lan->count(), 1u);
    receive(kReport);
    EXPECT_EQ(wumAnswer(lfnr), kAck);
    ASSERT_TRUE(waitForRounds(10));
    EXPECT_EQ(lan->count(), 1u);
    EXPECT_EQ(database->scalar("SELECT Antwort FROM send WHERE LFNr = " + std::to_string(lfnr)), "empty");
    GatewayLock lock(comm->ackMutex());
    EXPECT_EQ(comm->deviceCount(), 1);
}

// An information row whose address no device has: one record is added for
// it, a Wum device, and the row ends by its own time-out in send_wum.
TEST_F(Wum, InformationRowOfANewDeviceAddsOneRecord) {
    setLanParam("TlgTimeout", "1");
    addLanDevice(6, " 31");
    Clock::freeze(Clock::now());
    ASSERT_TRUE(connectGateway());
    const int lfnr = queueWum(" 02 01 08 5A 00 00 08 06 00 7F 00 00 09", 12);  // data address 00 08
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    ASSERT_TRUE(waitForRounds(10));
    advance(2s);
    EXPECT_TRUE(test::eventually([&] { return wumAnswer(lfnr) == kTimeOut; }, 5s)) << wumAnswer(lfnr);
    ASSERT_TRUE(waitForRounds(10));
    GatewayLock lock(comm->ackMutex());
    EXPECT_EQ(comm->deviceCount(), 2);
    EXPECT_TRUE(comm->device(1).isWum());
}

// While the device waits for its status request, information and information-request rows are taken.
class WumWaiting : public Wum, public ::testing::WithParamInterface<const char*> {};

TEST_P(WumWaiting, RowIsTakenWhileTheStatusRequestWaits) {
    setLanParam("TimeLive", "60");
    setLanParam("StatusTimeout", "30");
    addLanDevice(6, " 31");
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(lan->waitForCount(1, 5s));  // the status request; no report comes
    ASSERT_TRUE(waiting(0));
    const int lfnr = queueWum(GetParam());
    ASSERT_TRUE(lan->waitForCount(2, 5s));
    receive(kReport);
    EXPECT_TRUE(test::eventually([&] { return wumAnswer(lfnr) == kAck; }, 5s)) << wumAnswer(lfnr);
}

INSTANTIATE_TEST_SUITE_P(Groups, WumWaiting, ::testing::Values(" 02 01 08 5A 00 00 05 06 00 7F 00 00 01", " 02 01 00 77 00"),
                         [](const auto& info) { return info.index == 0 ? std::string("Information") : std::string("InformationRequest"); });

}  // namespace
}  // namespace quelnet
