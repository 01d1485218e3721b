/*
 * Tests how DriverParams loads a driver's settings, counts packets and blocks against their
 * limits, and measures delays and cycles. Rows come from an in-memory source, time from a clock
 * that the fixture freezes and the tests move by hand, and log lines from a monitor sink that
 * collects them in `lines`. Two further tests send ICMP pings and are skipped where the system
 * offers no socket for that.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/log_file.h"
#include "base/text_output.h"
#include "platform/clock.h"
#include "platform/icmp_ping.h"
#include "telegram/driver_params.h"
#include "telegram/time_text.h"
#include "tests/support/test_paths.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

// Parameter rows per driver, as the database would hold them.
class MapParamSource : public CommParamSource {
public:
    bool ensureCommParams(const std::string& driver) override {
        // The order of the calls is kept, so a test can compare the whole sequence of names.
        ensured.push_back(driver);
        return true;
    }
    bool loadCommParams(const std::string& driver, std::map<std::string, std::string>& out) override {
        if (failLoad) return false;
        // operator[] makes an empty entry for an unknown driver, so loading one succeeds with no
        // parameters; failure has to be asked for through failLoad.
        out = rows[driver];
        return true;
    }
    std::map<std::string, std::map<std::string, std::string>> rows;
    std::vector<std::string> ensured;
    bool failLoad = false;
};

class DriverParamsTest : public ::testing::Test {
protected:
    // The log, the text output and the clock are shared by the whole process. The sink captures
    // `this`, so TearDown has to remove it before the fixture goes away.
    void SetUp() override {
        logFile().configure(dir.path(), -1, 100000);
        textOut().setConsole(nullptr);
        textOut().setMonitorSink([this](std::string_view, std::string_view text) { lines.emplace_back(text); });
        // 1,700,000,000,000 ms is the 1,700,000,000.0 s that CycleTimes expects as a start time.
        Clock::freeze(Clock::time_point(1'700'000'000'000ms));
    }
    void TearDown() override {
        textOut().setMonitorSink({});
        textOut().setConsole(stdout);
        Clock::reset();
    }
    // A failed load is recorded as a test failure, but the object is still returned and the test
    // goes on.
    DriverParams loaded(const std::string& driver, std::map<std::string, std::string> rows) {
        source.rows[driver] = std::move(rows);
        DriverParams p;
        EXPECT_TRUE(p.load(driver, source));
        return p;
    }

    test::TempDir dir;
    MapParamSource source;
    std::vector<std::string> lines;
};

TEST_F(DriverParamsTest, LoadMakesSureOfAllSixDriversThenLoadsItsOwn) {
    source.rows["LAN"] = {{"TlgNumberInPacket", "5"}, {"PacketTime", "200ms"}, {"Name", "x"}};
    DriverParams p;
    EXPECT_TRUE(p.load("LAN", source));
    // Loading one driver asks for the rows of six, in this order, whichever name was passed.
    EXPECT_EQ(source.ensured, (std::vector<std::string>{"GATEWAY", "RS232", "VLS", "LDV", "LAN", "TC65"}));
    EXPECT_TRUE(p.loaded());
    EXPECT_EQ(p.name(), "LAN");
    EXPECT_EQ(p.getInt("TlgNumberInPacket"), 5);
    EXPECT_EQ(p.getInt("PacketTime"), 200);  // leading digits
    // A value that is present but has no leading digits reads as 0, which keeps it apart from the
    // -1 of an absent name.
    EXPECT_EQ(p.getInt("Name"), 0);
    EXPECT_EQ(p.getInt("TlgBlock"), -1);  // absent
    EXPECT_EQ(p.getInt("tlgnumberinpacket"), -1);  // names compare exactly
    EXPECT_EQ(p.getValue("Name"), "x");
    // getValue makes no such difference: a missing name simply gives an empty text.
    EXPECT_EQ(p.getValue("Missing"), "");

    source.failLoad = true;
    DriverParams failed;
    EXPECT_FALSE(failed.load("LAN", source));
    EXPECT_FALSE(failed.loaded());
}

TEST_F(DriverParamsTest, PacketCounting) {
    DriverParams p = loaded("LAN", {{"TlgNumberInPacket", "2"}});
    EXPECT_FALSE(p.packetComplete());
    EXPECT_FALSE(p.packetWouldOverflow(1));
    // With a count of 0 and a limit of 2, one more fits but two do not: reaching the limit already
    // counts as overflow here.
    EXPECT_TRUE(p.packetWouldOverflow(2));
    p.packetCountUp();
    EXPECT_TRUE(lines.empty());
    // The group line appears when the count reaches the limit, not before; the first count left
    // `lines` empty.
    p.packetCountUp();
    EXPECT_TRUE(p.packetComplete());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "------------ LAN Group completely  should:2  is:2--------------------");
    p.packetCountDown();
    EXPECT_EQ(p.packetCount(), 1);
    p.resetPacketCount();
    p.packetCountDown();
    EXPECT_EQ(p.packetCount(), 0);  // never below 0

    // An absent limit or one below 1 becomes 5 (read literally every packet
    // would count as full and stop the queue reading at its first row).
    EXPECT_FALSE(p.packetSizeDefaulted());
    for (const char* value : {"", "0", "-3", "x"}) {
        SCOPED_TRACE(value);
        // A value without characters stands for the absent row, so nothing is loaded under the
        // name.
        DriverParams none = *value ? loaded("LDV", {{"TlgNumberInPacket", value}}) : loaded("LDV", {});
        EXPECT_TRUE(none.packetSizeDefaulted());
        EXPECT_EQ(none.getInt("TlgNumberInPacket"), DriverParams::kDefaultPacketSize);
        EXPECT_FALSE(none.packetComplete());
        // Four counts stay below the default of 5; the fifth, after the loop, completes the
        // packet.
        for (int i = 0; i < 4; ++i) none.packetCountUp();
        EXPECT_FALSE(none.packetComplete());
        none.packetCountUp();
        EXPECT_TRUE(none.packetComplete());
    }

    // RS232 never logs the group line
    lines.clear();
    DriverParams rs = loaded("RS232", {{"TlgNumberInPacket", "1"}});
    // With a limit of 1, these three counts are at or past the limit, where other drivers would
    // log. `lines` was cleared because the LAN and LDV objects above had written to it.
    for (int i = 0; i < 3; ++i) rs.packetCountUp();
    EXPECT_TRUE(lines.empty());
}

// Blocks differ from packets in where the limit bites: with TlgBlock 2, a count of 2 is still
// allowed and 3 exceeds it. The log line is written at the limit and again past it, hence two
// lines for three counts.
TEST_F(DriverParamsTest, BlockCounting) {
    struct Case {
        const char* debug;  // nullptr: absent, which counts as set
        bool logs;
    };
    for (const auto& c : {Case{"1", true}, Case{nullptr, true}, Case{"0", false}}) {
        // The cases share the fixture, so lines of the previous case have to go first.
        lines.clear();
        std::map<std::string, std::string> rows{{"TlgBlock", "2"}};
        if (c.debug) rows["Debug"] = c.debug;
        DriverParams p = loaded("GATEWAY", rows);
        p.blockCountUp();
        p.blockCountUp();
        EXPECT_FALSE(p.blockLimitExceeded());
        p.blockCountUp();
        EXPECT_TRUE(p.blockLimitExceeded());
        if (c.logs) {
            ASSERT_EQ(lines.size(), 2u) << (c.debug ? c.debug : "absent");
            EXPECT_EQ(lines[0], "------------ GATEWAY Block completely  should:2  is:2--------------------");
            EXPECT_EQ(lines[1], "------------ GATEWAY Block completely  should:2  is:3--------------------");
        } else {
            EXPECT_TRUE(lines.empty());
        }
        p.resetBlockCount();
        EXPECT_FALSE(p.blockLimitExceeded());
    }
}

TEST_F(DriverParamsTest, BlockDelay) {
    DriverParams p = loaded("LAN", {{"TlgBlockDelay", "5"}});
    EXPECT_TRUE(p.blockDelayElapsed());  // first call after start
    // The true answer just before started the 5 ms delay, and the frozen clock has not moved
    // since.
    EXPECT_FALSE(p.blockDelayElapsed());  // same millisecond
    EXPECT_EQ(p.blockDelay(), 5);
    EXPECT_EQ(p.millisUntilBlockDelay(), 5);
    // 5 ms less 4 leaves 1, so the delay is not over until the clock moves one more millisecond.
    Clock::advance(4ms);
    EXPECT_EQ(p.millisUntilBlockDelay(), 1);
    EXPECT_FALSE(p.blockDelayElapsed());
    Clock::advance(1ms);
    EXPECT_EQ(p.millisUntilBlockDelay(), 0);
    EXPECT_TRUE(p.blockDelayElapsed());
    EXPECT_FALSE(p.blockDelayElapsed());  // a true answer starts a new delay
    // Without this rule a clock set back by a second would hold the driver up for that second plus
    // the delay.
    Clock::advance(-1s);                  // a clock set back counts as elapsed
    EXPECT_EQ(p.millisUntilBlockDelay(), 0);
    EXPECT_TRUE(p.blockDelayElapsed());
    EXPECT_FALSE(p.blockDelayElapsed());

    // With no TlgBlockDelay row there is no waiting, even twice within the same millisecond.
    DriverParams none = loaded("VLS", {});
    EXPECT_TRUE(none.blockDelayElapsed());
    EXPECT_EQ(none.millisUntilBlockDelay(), 0);
    EXPECT_TRUE(none.blockDelayElapsed());
}

TEST_F(DriverParamsTest, CycleTimes) {
    DriverParams p = loaded("LAN", {{"PacketTime", "100"}});
    const double now = nowSecondsFraction();
    struct Case {
        double startOffset;
        bool expired;
    };
    // Offsets are in seconds and PacketTime in milliseconds: a start 0.05 s ago is within 100 ms,
    // one 0.15 s ago is past it. A start 0.5 s in the future counts as expired, so a clock set
    // back cannot stall a cycle.
    for (const auto& c : {Case{-0.05, false}, Case{-0.15, true}, Case{0.5, true}, Case{0, false}}) {
        EXPECT_EQ(p.timeExpired(now + c.startOffset), c.expired) << c.startOffset;
    }
    EXPECT_TRUE(p.timeExpired(0));  // never started

    // The reference points into p, so marking the cycle through it shows up in the next
    // p.cycle(Cycle::Status).
    CycleRecord& cycle = p.cycle(Cycle::Status);
    EXPECT_EQ(cycle.startTime, 0);
    p.markCycle(cycle);
    EXPECT_DOUBLE_EQ(p.cycle(Cycle::Status).startTime, 1'700'000'000.0);
    EXPECT_FALSE(p.timeExpired(cycle.startTime));
    Clock::advance(101ms);
    EXPECT_TRUE(p.timeExpired(cycle.startTime));
    EXPECT_EQ(p.cycle(Cycle::Queue).startTime, 0);  // records are separate

    cycle.countUp();
    cycle.countUp();
    // save copies the count, 2 here, to resumeIndex as the place to go on from; reset clears both.
    cycle.save();
    EXPECT_EQ(cycle.resumeIndex, 2);
    cycle.countUp();
    EXPECT_EQ(cycle.count, 3);
    cycle.reset();
    EXPECT_EQ(cycle.count, 0);
    EXPECT_EQ(cycle.resumeIndex, 0);
}

TEST(IcmpPingTest, LoopbackAnswers) {
    const IcmpPingResult r = icmpPing("127.0.0.1", 2000);
    // A negative result means that no ping could be sent at all, which says nothing about the
    // host; 1 is an answer and 0 none.
    if (r.result < 0) GTEST_SKIP() << "no ICMP socket on this system: " << r.error;
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(DriverParams::ping("127.0.0.1", 2000), 1);
}

TEST(IcmpPingTest, UnresolvableNameIsAFailedPing) {
    const IcmpPingResult r = icmpPing("", 100);
    // The skip keeps a missing socket apart from the failed ping, which has to be 0 and not
    // negative.
    if (r.result < 0) GTEST_SKIP() << "no ICMP socket on this system: " << r.error;
    EXPECT_EQ(r.result, 0);
}

}  // namespace
}  // namespace quelnet
