// The serial line channel with the engine over the private server, the
// devices played by the test on the master side of a pseudo-terminal whose
// terminal side the gateway opens through a link (`ComDevice`).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "base/messages.h"
#include "platform/clock.h"
#include "platform/metrics.h"
#include "telegram/eqor_telegram.h"
#include "telegram/frame.h"
#include "telegram/hex_text.h"
#include "tests/gateway/engine_fixture.h"
#include "tests/support/pty_line.h"
#include "transport/serial/serial_channel.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;
using test::eqorFrameOf;
using test::qorFrameOf;

std::string hexOf(const std::vector<std::uint8_t>& bytes) { return toHexText(bytes.data(), bytes.size()); }

// The telegram inside a Qor frame read from the line.
std::string qorTelegramOf(const std::vector<std::uint8_t>& frame) {
    Array t;
    if (unframeQor(frame, t) != FrameCheck::Ok) return {};
    return toHexText(t.data(), t.size());
}

class SerialLine : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        setGatewayParams("Communication = 0, LanOn = 0");
        line = std::make_unique<test::PtyLine>(dir.file("ttyQuelnet"));
        ASSERT_TRUE(line->ok());
        setSerialParam("RS232", "ComDevice", line->link());
        setSerialParam("RS232", "TimeLive", "0");  // no status polling unless a test turns it on
        setSerialParam("RS232", "TlgBlockDelay", "0");
        auto channel = std::make_unique<SerialChannel>();
        serial = channel.get();
        comm->setChannel(ChannelId::SerialLine, std::move(channel));
    }
    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "%s", output->text().c_str());
        EngineTest::TearDown();
        line.reset();
    }
    void setSerialParam(const std::string& driver, const std::string& name, const std::string& value) {
        database->exec("DELETE FROM communication_param WHERE Driver = '" + driver + "' AND Param_Name = '" + name +
                       "' AND Computer = " + me);
        database->exec("INSERT INTO communication_param (Computer, Driver, Param_Name, Value) VALUES (" + me + ", '" +
                       driver + "', '" + name + "', " + comm->db().quote(value) + ")");
    }
    // A Qor answer from device `number` (address number - 1 in the telegram) with frame counter `fc`.
    static std::string from(int number, int fc, const std::string& typeAndRest) {
        return deviceAddressTextOf(number) + format(" %02X", fc) + typeAndRest;
    }
    int fcOf(const std::vector<std::uint8_t>& frame) {
        Array t;
        if (unframeQor(frame, t) != FrameCheck::Ok || t.size() < 3) return -1;
        return t[2];
    }

    // Plays the devices until a request of type `ft` (a Qor one, or an EQor
    // one with `eqor`) arrives: the rotation's status requests are answered
    // with a status, everything else is passed over. Empty after `wait`.
    std::vector<std::uint8_t> request(std::uint8_t ft, std::chrono::milliseconds wait = 5s, bool eqor = false) {
        const auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            auto f = line->readFrame(left);
            if (f.empty()) return {};
            if (f[1] == 0x01) {
                Array e;
                if (eqor && unframeEqor(f, e) == FrameCheck::Ok && EQorTelegram(e).isType(ft)) return f;
                continue;
            }
            if (eqor) continue;
            Array t;
            if (unframeQor(f, t) != FrameCheck::Ok || t.size() < 4) continue;
            if (t[3] == ft) return f;
            if (t[3] == 'D') line->write(qorFrameOf(toHexText(t.data(), 3) + " 58 04 02 00 00"));
        }
    }
    // Answers the rotation's first status request: that device becomes the current one.
    void makeCurrent(int number) {
        const auto f = request('D');
        ASSERT_FALSE(f.empty());
        ASSERT_EQ(qorTelegramOf(f).substr(0, 6), deviceAddressTextOf(number));
        line->write(qorFrameOf(from(number, fcOf(f), " 58 04 02 00 00")));
        ASSERT_TRUE(test::eventually([&] { return comm->currentDevice.load() >= 0; }, 5s));
        // Its acknowledgement.
        EXPECT_EQ(qorTelegramOf(line->readFrame(5s)).substr(9, 3), " 51");
    }

    std::unique_ptr<test::PtyLine> line;
    SerialChannel* serial = nullptr;
};

TEST_F(SerialLine, ModesOpenThePortWithTheirLineSettings) {
    struct Case {
        int communication;
        const char* driver;
        const char* name;
        bool crtscts;
    };
    const Case cases[] = {{0, "RS232", "RS232 Adapter", false}, {1, "GATEWAY", "LON Gateway", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        setGatewayParams(format("Communication = %d, LonOn = 1, LanOn = 0", c.communication));
        setSerialParam(c.driver, "ComDevice", line->link());
        setSerialParam(c.driver, "ComPort", "3");
        ASSERT_TRUE(connectGateway());
        EXPECT_TRUE(comm->channelOpen(ChannelId::SerialLine));
        EXPECT_TRUE(output->contains(format("COM3 ist mit %s verbunden.", c.name)));
        EXPECT_TRUE(output->contains("COM3: " + line->link()));
        EXPECT_TRUE(test::eventually([&] { return output->contains(std::string(messageText(9031))); }, 5s));
        termios t{};
        ASSERT_EQ(::tcgetattr(line->master(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), speed_t(B38400));
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        comm->disconnect();
        EXPECT_FALSE(serial->portOpen());
    }
}

// A pseudo-terminal takes any framing: the settings built for each mode are checked as built.
TEST(SerialLineSettings, EachModeBuildsItsFraming) {
    struct Case {
        int communication;
        tcflag_t parity;  // PARENB when even parity
        bool crtscts;
    };
    for (const Case& c : {Case{0, PARENB, false}, Case{1, 0, true}}) {
        SCOPED_TRACE(c.communication);
        LineSettings s;
        ASSERT_TRUE(SerialChannel::lineSettingsOf(c.communication, s));
        EXPECT_EQ(s.baud, 38400);
        EXPECT_EQ(s.dataBits, 8);
        EXPECT_EQ(s.stopBits, kStopOne);
        termios t{};
        ASSERT_EQ(applyLineSettings(t, s), "");
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != 0);
    }
    LineSettings s;
    EXPECT_FALSE(SerialChannel::lineSettingsOf(2, s));
}

// With `TimeLive` 0 an EQor device that does not answer its information
// request is passed on like any other: the rotation reaches the last device.
TEST_F(SerialLine, PlainRotationPassesAnEqorDeviceWithTimeLiveZero) {
    addLanDevice(6, " 20");
    addLanDevice(7, " 04");
    ASSERT_TRUE(connectGateway());
    bool eqorAsked = false;
    std::vector<std::uint8_t> f;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        f = line->readFrame(1s);
        if (f.empty()) continue;
        Array e;
        if (f[1] == 0x01 && unframeEqor(f, e) == FrameCheck::Ok && EQorTelegram(e).isType('w')) eqorAsked = true;
        if (f[1] != 0x01 && qorTelegramOf(f).substr(0, 6) == deviceAddressTextOf(7)) break;
        f.clear();
    }
    EXPECT_TRUE(eqorAsked);
    ASSERT_FALSE(f.empty()) << "the rotation stayed on the EQor device";
    EXPECT_EQ(qorTelegramOf(f).substr(9, 3), " 44");
}

TEST_F(SerialLine, OpenErrorsLeaveTheChannelClosed) {
    // A missing device.
    setSerialParam("RS232", "ComDevice", dir.file("no-such-tty"));
    EXPECT_FALSE(connectGateway());
    EXPECT_FALSE(comm->channelOpen(ChannelId::SerialLine));
    EXPECT_TRUE(output->contains("Überprüfen Sie  ob der Port COM1 vorhanden ist."));
    EXPECT_TRUE(output->contains("Fehler beim öffnen der COM1 Schnittstelle.\n"));
    EXPECT_FALSE(output->contains(std::string(messageText(9031))));
    comm->disconnect();

    // A port another program holds.
    setSerialParam("RS232", "ComDevice", line->link());
    const int other = ::open(line->link().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(connectGateway());
    ::close(other);
    EXPECT_FALSE(comm->channelOpen(ChannelId::SerialLine));
    EXPECT_TRUE(output->contains("Die Serielle Schnittstelle ist bereits durch einen anderen Programm geöffnet."));
    EXPECT_EQ(output->countOf("Fehler beim öffnen der COM1 Schnittstelle.\n"), 4u);  // 7079 and 7002, 7080 and 7002
    EXPECT_FALSE(output->contains(std::string(messageText(9031))));
}

TEST_F(SerialLine, SendRowReachesTheLineAndAnAnswerSplitAnywhereIsDeliveredOnce) {
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    makeCurrent(6);
    // The 'X' answer to a 'D' request is acknowledged on the line: one
    // acknowledgement per delivery shows that each answer came through once.
    const std::string answerBody = " 58 04 02 11 22";
    const std::size_t frameLength = qorFrameOf(from(6, 0, answerBody)).size();
    for (std::size_t split = 1; split < frameLength; ++split) {
        SCOPED_TRACE(split);
        const int row = queue(" 00 05 00 44 04");
        const auto request = line->readFrame(5s);
        ASSERT_FALSE(request.empty());
        const int fc = fcOf(request);
        EXPECT_EQ(hexOf(request), hexOf(qorFrameOf(format(" 00 05 %02X 44 04", fc))));

        const auto answer = qorFrameOf(from(6, fc, answerBody));
        ASSERT_EQ(answer.size(), frameLength);
        const std::uint64_t before = serial->counters().bytesRead;
        line->write(std::span(answer).first(split));
        ASSERT_TRUE(test::eventually([&] { return serial->counters().bytesRead >= before + split; }, 5s));
        line->write(std::span(answer).subspan(split));
        ASSERT_TRUE(waitForAnswer(row, 5s));
        EXPECT_EQ(answerOf(row), " 00 00 00 51 01");
        const auto ack = line->readFrame(5s);
        EXPECT_EQ(qorTelegramOf(ack).substr(9, 3), " 51");
        ASSERT_TRUE(waitForRounds(3));
        EXPECT_TRUE(line->readFrame(100ms).empty()) << "a second delivery was acknowledged";
    }
    EXPECT_EQ(serial->counters().badFrames, 0u);
}

TEST_F(SerialLine, QorAndEqorFramesInOneWriteAreBothDelivered) {
    const std::string uid = " 11 22 33 44";
    addLanDevice(6, " 04");
    addLanDevice(7, " 20");
    database->exec("UPDATE ausweisdatei SET uidCpu = '" + uid + "', subDevice = 1 WHERE Adresse = 7");
    ASSERT_TRUE(connectGateway());

    const int qorRow = queue(" 00 05 00 4F 04 01");
    EQorTelegram asking('O');
    asking.setAddress(uidBytes(uid));
    asking.setSource(pcUidBytes(" 00 00 00 01"));
    asking.setGK(1);
    asking.setDN(1);
    asking.setDataText(" 01");
    database->exec("INSERT INTO e_send (Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES ('" +
                   asking.hexText() + "', 'empty', 0, 1, " + me + ", 7)");
    const int eqorRow = std::stoi(database->scalar("SELECT MAX(LFNr) FROM e_send"));

    const std::vector<std::uint8_t> qorAsked = request('O');
    const std::vector<std::uint8_t> eqorAsked = request('O', 5s, true);
    ASSERT_FALSE(qorAsked.empty());
    ASSERT_FALSE(eqorAsked.empty());
    Array eqorBytes;
    ASSERT_EQ(unframeEqor(eqorAsked, eqorBytes), FrameCheck::Ok);
    const EQorTelegram asked(eqorBytes);

    EQorTelegram reply('Q');
    reply.setAddress(asked.sourceBytes());
    reply.setSource(asked.destinationBytes());
    reply.setFC(static_cast<std::uint8_t>(asked.getFC()));
    reply.setGK(0x20);
    reply.setDN(static_cast<std::uint8_t>(asked.getDN()));
    std::vector<std::uint8_t> both = qorFrameOf(from(6, fcOf(qorAsked), " 51 04"));
    const auto e = eqorFrameOf(reply.hexText());
    both.insert(both.end(), e.begin(), e.end());
    line->write(both);

    ASSERT_TRUE(waitForAnswer(qorRow, 5s));
    EXPECT_EQ(answerOf(qorRow), from(6, fcOf(qorAsked), " 51 04"));
    EXPECT_TRUE(test::eventually(
        [&] { return database->scalar("SELECT Antwort FROM e_send WHERE LFNr = " + std::to_string(eqorRow)) != "empty"; },
        5s));
    EXPECT_EQ(serial->counters().badFrames, 0u);
}

TEST_F(SerialLine, PlainRotationAsksOneDeviceAtATimeAndMarksTheAnsweringOneActive) {
    setSerialParam("RS232", "TimeLive", "1");
    for (int number : {6, 7, 8}) addLanDevice(number, " 04");
    ASSERT_TRUE(connectGateway());
    // Device 6 is asked first; it stays silent. While its request (2 s,
    // one repeat) is open, no other device is asked.
    auto first = line->readFrame(5s);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(qorTelegramOf(first).substr(0, 6), deviceAddressTextOf(6));
    EXPECT_EQ(qorTelegramOf(first).substr(9, 3), " 44");
    const auto t0 = std::chrono::steady_clock::now();
    int asked6 = 1;
    std::vector<std::uint8_t> next;
    while (std::chrono::steady_clock::now() - t0 < 20s) {
        next = line->readFrame(1s);
        if (next.empty()) continue;
        if (qorTelegramOf(next).substr(0, 6) != deviceAddressTextOf(6)) break;
        ++asked6;
    }
    ASSERT_FALSE(next.empty());
    // The request and its one repeat, each with its whole-second time-out, and nothing in between.
    EXPECT_EQ(asked6, 2);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms) << "the next device was asked while 6 was open";
    EXPECT_EQ(qorTelegramOf(next).substr(0, 6), deviceAddressTextOf(7));
    EXPECT_EQ(qorTelegramOf(next).substr(9, 3), " 44");

    // Device 7 answers: it becomes the current device.
    line->write(qorFrameOf(from(7, fcOf(next), " 58 04 02 00 00")));
    EXPECT_TRUE(test::eventually(
        [&] { return database->scalar("SELECT RS232 FROM parameter WHERE Adresse = 7") == "active"; }, 5s));
    EXPECT_EQ(comm->currentDevice.load(), 1);
    EXPECT_NE(database->scalar("SELECT IFNULL(RS232, '') FROM parameter WHERE Adresse = 6"), "active");
    EXPECT_NE(database->scalar("SELECT IFNULL(RS232, '') FROM parameter WHERE Adresse = 8"), "active");
}

TEST_F(SerialLine, HangUpIsReportedOnceAndTheLineComesBack) {
    setSerialParam("RS232", "TlgTimeout", "1");
    setSerialParam("RS232", "TlgRepeatNumber", "0");
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    auto roundTrip = [&](std::chrono::milliseconds within) {
        const int row = queue(" 00 05 00 4F 04 01");
        const auto f = request('O', within);
        if (f.empty()) return false;
        line->write(qorFrameOf(from(6, fcOf(f), " 51 04")));
        return waitForAnswer(row, 5s) && answerOf(row) == from(6, fcOf(f), " 51 04");
    };
    ASSERT_TRUE(roundTrip(5s));

    line->hangUp();
    ASSERT_TRUE(test::eventually([&] { return !serial->portOpen(); }, 2s));
    // The outage lasts three reopen pauses: the thread neither spins on the
    // dead line nor reports it more than once.
    const int row = queue(" 00 05 00 4F 04 02");
    ASSERT_TRUE(waitForAnswer(row, 10s));  // answered by its time-out: the send failed at once
    EXPECT_EQ(answerOf(row).substr(9), " 4E 01 01 02");
    EXPECT_GE(serial->counters().closedSends, 1u);
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(serial->counters().readFailures, 1u);
    EXPECT_LE(serial->counters().reopenAttempts, 3u);
    EXPECT_EQ(output->countOf("Fehler beim lesen der COM1 Schnittstelle"), 1u);

    const auto back = std::chrono::steady_clock::now();
    line->reconnect();
    ASSERT_TRUE(test::eventually([&] { return serial->portOpen(); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - back, 5s);
    EXPECT_TRUE(roundTrip(5s));
    EXPECT_EQ(serial->counters().reopens, 1u);
    EXPECT_EQ(output->countOf("COM1 ist mit RS232 Adapter verbunden."), 2u);

    // Closing: the thread ends and the port is let go within a second.
    const auto t0 = std::chrono::steady_clock::now();
    comm->disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_TRUE(output->contains(std::string(messageText(9042))));
    EXPECT_TRUE(output->contains("Quelnet wurde von COM 1  Schnittstelle getrennt."));
    EXPECT_FALSE(serial->portOpen());
}

// Reads with line errors are dropped and counted; their line is written
// within the limit of the other unusable data, not once per read. (A
// pseudo-terminal reports no line errors: the read thread's step is driven
// directly.)
TEST_F(SerialLine, ReadsWithLineErrorsAreDroppedWithALimitedLine) {
    ASSERT_TRUE(connectGateway());
    const std::string line = "CE_RXPARITY" + std::string(messageText(7073));
    Clock::freeze(Clock::now());
    for (int i = 0; i < 25; ++i) serial->dropLineErrorRead(kLineParity);
    EXPECT_EQ(serial->counters().lineErrorReads, 25u);
    EXPECT_EQ(output->countOf(line), 10u);  // ten a second
    Clock::advance(1s);
    serial->dropLineErrorRead(kLineParity);
    EXPECT_TRUE(output->contains(line + " (15 gleichartige Meldungen ausgelassen)")) << output->text();
    EXPECT_EQ(serial->counters().badFrames, 0u);
    Clock::reset();
}

// A 'z' whose write fails (the line takes no more bytes) is not answered as
// done: its row ends by the time-out like any unanswered command.
TEST_F(SerialLine, CommandWhoseWriteFailsIsNotAnsweredAsDone) {
    setSerialParam("RS232", "TlgTimeout", "1");
    setSerialParam("RS232", "TlgRepeatNumber", "0");
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    makeCurrent(6);
    // Nobody reads the line any more: fill what it buffers towards the device.
    const int filler = ::open(line->link().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    // The kernel moves buffered bytes on behind the writer: full is when the
    // line stays unwritable for a while.
    const std::vector<std::uint8_t> chunk(4096, 0x55);
    bool full = false;
    for (int round = 0; round < 200 && !full; ++round) {
        for (const std::size_t size : {std::size_t{4096}, std::size_t{1}})
            while (::write(filler, chunk.data(), size) > 0) {
            }
        ASSERT_EQ(errno, EAGAIN);
        pollfd p{filler, POLLOUT, 0};
        full = ::poll(&p, 1, 300) == 0;
    }
    ASSERT_TRUE(full);
    const int row = queue(" 00 05 00 7A 04 01");
    EXPECT_TRUE(test::eventually([&] { return serial->counters().writeFailures >= 1; }, 10s)) << answerOf(row);
    ASSERT_TRUE(waitForAnswer(row, 10s));
    EXPECT_EQ(answerOf(row).substr(9), " 4E 01 01 02") << answerOf(row);
    ::close(filler);
}

// A command taken while the line is down waits for the line, not for its
// answer time-out: it goes out in the first round after the port is back.
TEST_F(SerialLine, CommandTakenWhileTheLineIsDownGoesOutOnceItIsBack) {
    setSerialParam("RS232", "TlgTimeout", "8");
    setSerialParam("RS232", "TlgRepeatNumber", "0");
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    line->hangUp();
    ASSERT_TRUE(test::eventually([&] { return !serial->portOpen(); }, 2s));
    auto& taken = metrics::registry().queue(static_cast<std::size_t>(Protocol::Qor)).rowsRead;
    const auto takenBefore = taken.load();
    const int row = queue(" 00 05 00 4F 04 03");
    // Taken as the device's command and held back by the closed port.
    ASSERT_TRUE(test::eventually([&] { return taken.load() > takenBefore; }, 5s));
    ASSERT_TRUE(test::eventually([&] { return serial->counters().closedSends >= 1; }, 2s));
    std::this_thread::sleep_for(300ms);  // rounds that found the port still closed

    line->reconnect();
    const auto back = std::chrono::steady_clock::now();
    const auto f = request('O', 6s);
    ASSERT_FALSE(f.empty()) << "the command taken while the line was down never went out";
    EXPECT_LT(std::chrono::steady_clock::now() - back, 3s);  // the reopen pause, not the 8 s time-out
    line->write(qorFrameOf(from(6, fcOf(f), " 51 04")));
    ASSERT_TRUE(waitForAnswer(row, 5s));
    EXPECT_EQ(answerOf(row), from(6, fcOf(f), " 51 04"));
}

TEST_F(SerialLine, WriteFailureIsReportedOnceAndThePortReopenedAfterItsPause) {
    setSerialParam("RS232", "TlgTimeout", "1");
    setSerialParam("RS232", "TlgRepeatNumber", "0");
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    makeCurrent(6);
    // A second opener of the line (root passes the exclusive mode; flock is
    // advisory) fills it towards the devices, which read nothing: the next
    // write runs into its deadline.
    const int other = ::open(line->link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (other < 0) GTEST_SKIP() << "the port is exclusive for this user";
    // Filled when even after a pause (the line discipline takes what it has room for) nothing fits.
    const std::vector<std::uint8_t> block(4096, 0x55);
    bool full = false;
    for (int round = 0; round < 100 && !full; ++round) {
        while (::write(other, block.data(), block.size()) > 0) {
        }
        std::this_thread::sleep_for(100ms);
        full = ::write(other, block.data(), 1) < 0 && errno == EAGAIN;
    }
    ASSERT_TRUE(full);
    const int first = queue(" 00 05 00 4F 04 01");
    ASSERT_TRUE(test::eventually([&] { return serial->counters().writeFailures >= 1; }, 5s));
    const int second = queue(" 00 05 00 4F 04 02");
    ASSERT_TRUE(waitForAnswer(first, 10s));
    ASSERT_TRUE(waitForAnswer(second, 10s));
    EXPECT_EQ(answerOf(second).substr(9), " 4E 01 01 02");  // its time-out
    // Reopened after the pause (purging the line), and only once.
    ASSERT_TRUE(test::eventually([&] { return serial->counters().reopens >= 1; }, 5s));
    ::close(other);
    EXPECT_EQ(serial->counters().writeFailures, 1u);
    EXPECT_EQ(serial->counters().reopenAttempts, 1u);
    EXPECT_EQ(output->countOf("COM1: " + std::string(std::strerror(ETIMEDOUT))), 1u);
    EXPECT_FALSE(output->contains("Fehler beim lesen der COM1 Schnittstelle"));

    const int row = queue(" 00 05 00 4F 04 03");
    std::vector<std::uint8_t> f;
    for (int i = 0; i < 5; ++i) {
        f = request('O');
        if (qorTelegramOf(f).ends_with(" 4F 04 03")) break;
        f.clear();  // an earlier row's request, sent once the line was back
    }
    ASSERT_FALSE(f.empty());
    line->write(qorFrameOf(from(6, fcOf(f), " 51 04")));
    ASSERT_TRUE(waitForAnswer(row, 5s));
    EXPECT_EQ(answerOf(row), from(6, fcOf(f), " 51 04"));
}

}  // namespace
}  // namespace quelnet
