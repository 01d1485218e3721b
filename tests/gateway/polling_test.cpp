// Status polling of Qor devices by the send thread: what is polled when,
// the pacing of the poll cycles by the packet size, and the devices that
// stop answering a poll.
#include <gtest/gtest.h>

#include "base/messages.h"
#include "gateway/eqor/eqor_handler.h"
#include "gateway/wum/wum_handler.h"
#include "platform/clock.h"
#include "telegram/frame.h"
#include "telegram/hex_text.h"
#include "telegram/qor_telegram.h"
#include "tests/gateway/engine_fixture.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

class Polling : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        setLanParam("TimeLive", "60");
        setLanParam("StatusTimeout", "30");
        setLanParam("TlgBlockDelay", "0");  // the LAN step runs on every round, also on a frozen clock
    }
    // The requests sent so far, unframed; the gateway's acknowledgements of
    // the devices' answers ('Q') are left out.
    std::vector<QorTelegram> sent() const {
        std::vector<QorTelegram> out;
        for (const auto& f : lan->frames()) {
            Array bytes;
            EXPECT_EQ(unframeQor(f.bytes, bytes), FrameCheck::Ok);
            QorTelegram t(bytes);
            if (!t.isType('Q')) out.push_back(std::move(t));
        }
        return out;
    }
    size_t requests() const { return sent().size(); }
    size_t acknowledgements() const { return lan->count() - requests(); }
    bool waitForRequests(size_t n) const {
        return test::eventually([&] { return requests() >= n; }, 5s);
    }
    // "FT data" of the n-th request, e.g. "D 02".
    std::string request(size_t n) const {
        const auto all = sent();
        if (n >= all.size()) return "none";
        return std::string(1, static_cast<char>(all[n].getType())) + all[n].dataHexText();
    }
    // The device's answer of type `type` to the n-th request: its address, the
    // request's FC, the device's GK and `data`, handed to the receive path
    // under the ACK mutex as the LAN listener does.
    bool answer(size_t n, char type, const std::string& data = {}) {
        const auto all = sent();
        if (n >= all.size()) return false;
        const QorTelegram& asked = all[n];
        GatewayLock lock(comm->ackMutex());
        const int index = comm->findDevice(asked.addressText());
        if (index < 0) return false;
        Array bytes;
        parseHexText(asked.addressText() + format(" %02X %02X", asked.getFC(), type) + comm->device(index).gk + data,
                     bytes);
        return comm->processReceivedBytes(std::span<const std::uint8_t>(bytes.data(), bytes.size()), "127.0.0.1");
    }
    bool waiting(int index) {
        GatewayLock lock(comm->ackMutex());
        return comm->device(index).waiting;
    }
    // No further request while the send thread runs a few rounds.
    bool staysAt(size_t n) {
        return waitForRounds() && requests() == n;
    }
    CycleRecord statusCycle() {
        GatewayLock lock(comm->ackMutex());
        return comm->lanParams()->cycle(Cycle::Status);
    }
};

TEST_F(Polling, NewDeviceIsAskedForStatusAndGetsTheTimeAtOnce) {
    setGatewayParams("TimeDateInterval = 24");
    addLanDevice(6, " 02");
    // Summer time from 29 March to 25 October (milliseconds since 1970).
    database->exec("INSERT INTO zeit VALUES (6, 'T', 1774749600000, 1792897200000)");
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(request(0), "D");
    EXPECT_EQ(sent()[0].addressText(), " 00 05");
    EXPECT_TRUE(staysAt(1));  // one request at a time
    // The main status answers the request: it is stored and acknowledged, and the time follows.
    EXPECT_TRUE(answer(0, 'X', " 00 00 00"));
    ASSERT_TRUE(waitForRequests(2));
    const QorTelegram time = sent()[1];
    EXPECT_EQ(time.getType(), 'T');
    EXPECT_EQ(time.dataLength(), 11);  // date and time, daylight-saving start and end
    EXPECT_EQ(time.dataHexText().substr(21), " 29 03 25 10");
    EXPECT_EQ(database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 6"),
              sent()[0].addressText() + format(" %02X 58 02 00 00 00", sent()[0].getFC()));
    // The device acknowledges the time; an acknowledgement is not acknowledged.
    EXPECT_TRUE(answer(1, 'Q'));
    EXPECT_TRUE(staysAt(2));  // neither interval has passed
    EXPECT_EQ(acknowledgements(), 1u);
    EXPECT_FALSE(waiting(0));
    GatewayLock lock(comm->ackMutex());
    EXPECT_EQ(comm->device(0).counter, 1);
    EXPECT_EQ(comm->device(0).lfnr, 0);
}

TEST_F(Polling, NothingIsPolledWithTimeLiveAndTimeDateIntervalZero) {
    setLanParam("TimeLive", "0");
    for (int n : {6, 7, 8}) addLanDevice(n, n == 6 ? " 05" : n == 7 ? " 29" : " 02");
    ASSERT_TRUE(connectGateway());
    EXPECT_TRUE(staysAt(0)) << request(0);
}

TEST_F(Polling, FullPacketStopsTheCycleWhichResumesLater) {
    setLanParam("TlgNumberInPacket", "2");
    for (int n = 6; n <= 10; ++n) addLanDevice(n, " 05");
    const auto t0 = Clock::now();
    Clock::freeze(t0);  // PacketTime does not pass until the clock is moved
    ASSERT_TRUE(connectGateway());

    const auto addresses = [&] {
        std::vector<std::string> out;
        for (const auto& t : sent()) out.push_back(t.addressText());
        return out;
    };
    // Two requests, then the packet is full: the walk stops and resumes at 2.
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_TRUE(staysAt(2));
    EXPECT_EQ(statusCycle().resumeIndex, 2);
    Clock::freeze(t0 + 1s);
    ASSERT_TRUE(waitForRequests(4));
    EXPECT_TRUE(staysAt(4));
    EXPECT_EQ(statusCycle().resumeIndex, 4);
    Clock::freeze(t0 + 2s);
    ASSERT_TRUE(waitForRequests(5));
    EXPECT_TRUE(staysAt(5));
    EXPECT_EQ(addresses(), (std::vector<std::string>{" 00 05", " 00 06", " 00 07", " 00 08", " 00 09"}));
    EXPECT_EQ(statusCycle().resumeIndex, 0);  // the walk reached the end
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(request(i), "D");
}

TEST_F(Polling, DeviceThatDoesNotAnswerIsMarkedOffline) {
    setLanParam("StatusTimeout", "1");
    setLanParam("StatusRepeatNumber", "1");
    addLanDevice(6, " 05");
    const auto t0 = Clock::now();
    Clock::freeze(t0);
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(waitForRequests(1));
    Clock::freeze(t0 + 2s);  // time-out: the one repeat
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(request(1), "D");
    Clock::freeze(t0 + 4s);  // no repeats left
    ASSERT_TRUE(test::eventually(
        [&] { return database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 6") == " 00 00 00 00 00 00 00"; }, 5s));
    // The alarm follows the status row.
    EXPECT_TRUE(test::eventually(
        [&] { return database->count("historie WHERE Adresse = 6 AND Alarmart = ' 00 00' AND Quitung IS NULL") == 1; }, 5s));
    EXPECT_EQ(database->count("send"), 0);  // no queue row is answered or made
    EXPECT_TRUE(staysAt(2));  // the next status poll waits for TimeLive
    GatewayLock lock(comm->ackMutex());
    EXPECT_FALSE(comm->device(0).waiting);
}

TEST_F(Polling, Type41IsAskedForItsExtendedStatesUntilTheyArrive) {
    addLanDevice(6, " 29");
    const auto t0 = Clock::now();
    Clock::freeze(t0);
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(request(0), "D 02");
    EXPECT_TRUE(answer(0, 'X', " 02 00 00 00"));
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(request(1), "E 06");
    // The HBQ bus status answers the E-poll; no module input is due, so nothing is queued.
    EXPECT_TRUE(answer(1, 'Y', " 00 00"));
    EXPECT_TRUE(staysAt(2));  // the E-poll interval has not passed
    EXPECT_FALSE(waiting(0));
    Clock::freeze(t0 + 61s);
    ASSERT_TRUE(waitForRequests(3));
    EXPECT_EQ(request(2), "D 02");
    EXPECT_TRUE(answer(2, 'X', " 02 00 00 00"));
    ASSERT_TRUE(waitForRequests(4));
    EXPECT_EQ(request(3), "E 03");
    EXPECT_TRUE(answer(3, 'Y', " 00 00"));
    // Both states arrived: from now on only the status.
    Clock::freeze(t0 + 122s);
    ASSERT_TRUE(waitForRequests(5));
    EXPECT_EQ(request(4), "D 02");
    EXPECT_TRUE(answer(4, 'X', " 02 00 00 00"));
    EXPECT_TRUE(staysAt(5));
    // Each answer was stored with the state it answers, and every answer was acknowledged.
    EXPECT_EQ(database->scalar("SELECT Type FROM status_hbq WHERE Adresse = ' 00 05'"), "3");  // the later one
    EXPECT_EQ(acknowledgements(), 5u);
    EXPECT_EQ(database->count("send"), 0);
}

TEST_F(Polling, AStepLooksOnlyAtTheDevicesDue) {
    setLanParam("TimeLive", "0");  // no device is due until one is given an interval
    constexpr int kCount = 1000;
    std::string parameter, adapters, identities;
    for (int n = 1; n <= kCount; ++n) {
        const std::string mac = "'MAC" + std::to_string(n) + "'";
        const char* comma = n == 1 ? "" : ", ";
        parameter += comma + format("(%d, %s, %s)", n, mac.c_str(), me.c_str());
        adapters += comma + format("(%s, '127.0.0.1', %s)", mac.c_str(), me.c_str());
        identities += comma + format("(%d, ' 05', '1')", n);
    }
    database->exec("INSERT INTO parameter (Adresse, LON, Computer) VALUES " + parameter);
    database->exec("INSERT INTO xportdoors (MacAddress, ipAddress, Computer) VALUES " + adapters);
    database->exec("INSERT INTO ausweisdatei (Adresse, GK, Firmware) VALUES " + identities);
    const auto t0 = Clock::now();
    Clock::freeze(t0);
    ASSERT_TRUE(connectGateway());
    ASSERT_EQ(comm->deviceCount(), kCount);
    ASSERT_TRUE(waitForRounds());  // the new devices were looked at once
    const auto looks = [&] {
        GatewayLock lock(comm->ackMutex());
        return comm->duePolls().looks();
    };
    const std::uint64_t settled = looks();
    EXPECT_TRUE(staysAt(0));
    EXPECT_EQ(looks(), settled);  // rounds with nothing due look at no device
    {
        // One device in the middle of the table gets its interval, run out.
        GatewayLock lock(comm->ackMutex());
        CDoorInfo& d = comm->device(500);
        d.timeLive = 60;
        d.statusTime = Clock::seconds() - 60;
        comm->deviceChanged(d);
    }
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_TRUE(staysAt(1));
    EXPECT_EQ(sent()[0].addressText(), comm->device(500).addressText());
    // That device once for each kind of poll, and none of the others.
    EXPECT_LE(looks() - settled, static_cast<std::uint64_t>(DuePoll::Count));
    EXPECT_GE(looks() - settled, 1u);
}

TEST_F(Polling, TheEqorAndWumStepsLookOnlyAtTheirOwnDevices) {
    setLanParam("TimeLive", "0");  // no device is due until one is given an interval
    constexpr int kQor = 1000;
    std::string parameter, adapters, identities;
    for (int n = 1; n <= kQor + 2; ++n) {
        const std::string mac = "'MAC" + std::to_string(n) + "'";
        const char* comma = n == 1 ? "" : ", ";
        // The last two: one EQor device, one Wum device.
        const char* gk = n == kQor + 1 ? " 20" : n == kQor + 2 ? " 31" : " 05";
        parameter += comma + format("(%d, %s, %s)", n, mac.c_str(), me.c_str());
        adapters += comma + format("(%s, '127.0.0.1', %s)", mac.c_str(), me.c_str());
        identities += comma + format("(%d, '%s', '1')", n, gk);
    }
    database->exec("INSERT INTO parameter (Adresse, LON, Computer) VALUES " + parameter);
    database->exec("INSERT INTO xportdoors (MacAddress, ipAddress, Computer) VALUES " + adapters);
    database->exec("INSERT INTO ausweisdatei (Adresse, GK, Firmware) VALUES " + identities);
    Clock::freeze(Clock::now());
    ASSERT_TRUE(connectGateway());
    ASSERT_EQ(comm->deviceCount(), kQor + 2);
    ASSERT_TRUE(waitForRounds());
    struct Looks {
        std::uint64_t eqor, wum;
    };
    const auto looks = [&] {
        GatewayLock lock(comm->ackMutex());
        return Looks{comm->eqor().looks(), comm->wum().looks()};
    };
    const std::uint64_t rounds0 = comm->sendRounds();
    const Looks before = looks();
    ASSERT_TRUE(waitForRounds(10));
    const Looks after = looks();
    const std::uint64_t rounds = comm->sendRounds() - rounds0 + 1;
    // A step walks its own device once per cycle: seven cycles of EQor, two of Wum.
    EXPECT_LE(after.eqor - before.eqor, 7 * rounds);
    EXPECT_LE(after.wum - before.wum, 2 * rounds);
    EXPECT_GE(after.eqor - before.eqor, 1u);
    EXPECT_GE(after.wum - before.wum, 1u);
    {
        // Two Qor devices in the middle of the table become an EQor and a
        // Wum device, both due for their status request.
        GatewayLock lock(comm->ackMutex());
        CDoorInfo& e = comm->device(500);
        e.setGkFromByte(0x20);
        e.uidCpu = " 11 22 33 44";
        CDoorInfo& w = comm->device(700);
        w.setGkFromByte(0x31);
        for (CDoorInfo* d : {&e, &w}) {
            d->timeLive = 60;
            d->statusTime = Clock::seconds() - 60;
            comm->deviceChanged(*d);
        }
    }
    EXPECT_TRUE(test::eventually(
        [&] {
            GatewayLock lock(comm->ackMutex());
            const CDoorInfo& e = comm->device(500);
            return e.waiting && e.hasPendingBytes() && e.pending->isType('D');
        },
        5s));
    EXPECT_TRUE(test::eventually(
        [&] {
            GatewayLock lock(comm->ackMutex());
            const CDoorInfo& w = comm->device(700);
            return w.waiting && comm->wum().owns(w);
        },
        5s));
}

TEST_F(Polling, ATimedReleaseAPanelStartsEndsInThePacedSteps) {
    setLanParam("TimeLive", "0");
    addLanDevice(5, " 02");   // the door
    addLanDevice(20, " 07");  // the panel
    database->exec("UPDATE parameter SET N100 = 5, N101 = 10 WHERE Adresse = 5");
    database->exec("INSERT INTO doorpanel_param (Address, ButtonLinkA1, ButtonLinkA2, ButtonLinkA3, ButtonLinkA4) "
                   "VALUES (5, 1, 2, 3, 4)");
    database->exec("INSERT INTO tableau (ID, TeAddress, DoorAddress) VALUES (1, 20, 5)");
    const auto t0 = Clock::now();
    Clock::freeze(t0);
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(waitForRounds());  // both devices were looked at, with no release under way
    const auto commands = [&] { return database->query("SELECT Command FROM historie WHERE Adresse = 5"); };
    {
        // Button 1 of module 1 of the panel: the door's release with its two phases.
        GatewayLock lock(comm->ackMutex());
        Array press;
        parseHexText(" 00 13 01 76 07 01 01", press);
        comm->processReceivedBytes(std::span<const std::uint8_t>(press.data(), press.size()), "127.0.0.1");
    }
    using Rows = std::vector<std::vector<std::optional<std::string>>>;
    EXPECT_EQ(commands(), (Rows{{" 01 00"}}));
    const auto release = [&] {
        GatewayLock lock(comm->ackMutex());
        const CDoorInfo& d = comm->device(comm->findDevice(" 00 04"));
        return std::pair<bool, bool>(d.releaseMark != 0, d.releasePhase1Done);
    };
    EXPECT_EQ(release(), std::pair(true, false));
    EXPECT_TRUE(waitForRounds());
    EXPECT_EQ(release(), std::pair(true, false));
    Clock::freeze(t0 + 5s);  // the first phase ends
    EXPECT_TRUE(test::eventually([&] { return release() == std::pair(true, true); }, 5s));
    Clock::freeze(t0 + 10s);  // the second one, and with it the release
    EXPECT_TRUE(test::eventually([&] { return release() == std::pair(false, true); }, 5s));
}

}  // namespace
}  // namespace quelnet
