// The device simulator on a serial line: the test plays the gateway on the
// master side of a pseudo-terminal, the simulator runs on its terminal side.
#include <gtest/gtest.h>

#include <thread>

#include "telegram/device_address.h"
#include "telegram/eqor_telegram.h"
#include "telegram/frame.h"
#include "telegram/hex_text.h"
#include "tests/support/test_paths.h"
#include "tests/support/pty_line.h"
#include "tools/device_sim/device_sim_serial.h"

namespace quelnet::sim {
namespace {

using namespace std::chrono_literals;

// Exercises the simulator from its command line arguments to answers on a live line. The options
// test needs no line; the others share a fixture that runs SerialSim on its own thread with one
// Qor and one EQor device. The simulator reports through a callback into a list guarded by a
// mutex, and the tests wait for lines in that list to know its state before they write frames.
// Answers are then read back from the line and unframed, which also verifies their checks.
TEST(SerialSimOptions, SerialAndEqorArgumentsAreTakenOut) {
    std::vector<std::string> args{"--device", "00:05:gk=04", "--serial", "/dev/ttyS3", "--eqor", "11223344:gk=21",
                                  "--eqor", "AABBCCDD:never"};
    std::string error;
    const auto o = takeSerialOptions(args, error);
    ASSERT_TRUE(o);
    EXPECT_EQ(error, "");
    EXPECT_EQ(o->path, "/dev/ttyS3");
    ASSERT_EQ(o->eqor.size(), 2u);
    EXPECT_EQ(o->eqor[0].uid, " 11 22 33 44");
    EXPECT_EQ(o->eqor[0].gk, 0x21);
    EXPECT_TRUE(o->eqor[1].neverAnswer);
    EXPECT_EQ(args, (std::vector<std::string>{"--device", "00:05:gk=04"}));

    const std::vector<std::vector<std::string>> bad = {
        {"--serial"}, {"--serial", "x", "--eqor", "1122"}, {"--serial", "x", "--eqor", "11223344:gk=zz"}, {"--eqor", "11223344"}};
    // Each list is copied because takeSerialOptions removes what it recognises from its argument.
    // The last list is an error because --eqor needs a --serial line to go with it.
    for (auto b : bad) {
        error.clear();
        takeSerialOptions(b, error);
        EXPECT_NE(error, "") << b.back();
    }
    // Without serial arguments the result is empty but error stays empty too, so a caller must
    // look at error to tell a plain UDP start from a bad command line.
    std::vector<std::string> udp{"--port", "0"};
    error.clear();
    EXPECT_FALSE(takeSerialOptions(udp, error));
    EXPECT_EQ(error, "");
}

// The simulator thread and the test thread share only lines, which is accessed under mutex. The
// declaration order matters as well: members are destroyed in reverse, so the line goes before the
// directory that holds its link, and the simulator before the line.
class SimOnLine : public ::testing::Test {
protected:
    void SetUp() override {
        line = std::make_unique<quelnet::test::PtyLine>(dir.file("ttySim"));
        ASSERT_TRUE(line->ok());
        SerialSimOptions o;
        o.path = line->link();
        SimDevice qor;
        qor.address = 0x0005;
        qor.gk = 0x04;
        o.qor.devices.push_back(qor);
        o.eqor.push_back({" 11 22 33 44", 0x20, false});
        // This callback runs on the simulator's thread, hence the lock. The text is copied into
        // the list because a string_view does not own its characters.
        sim = std::make_unique<SerialSim>(std::move(o), [this](std::string_view l) {
            std::lock_guard g(mutex);
            lines.emplace_back(l);
        });
        thread = std::thread([this] {
            std::string error;
            sim->run(error);
        });
        // Tests may write at once, so the simulator must have the line open before SetUp returns.
        ASSERT_TRUE(waitForLine("ready serial"));
    }
    void TearDown() override {
        // The stop must come before the join, which would otherwise wait for a run that is still
        // serving the line.
        sim->stop();
        thread.join();
    }
    // Counts matching lines since the fixture started, not since the call. To wait for a repeat,
    // pass the total expected: the second "ready serial" needs count 2. Gives up after five
    // seconds.
    bool waitForLine(const std::string& start, std::size_t count = 1) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            {
                // The lock ends with this block, before the sleep, so the simulator can add lines
                // meanwhile.
                std::lock_guard g(mutex);
                std::size_t n = 0;
                for (const auto& l : lines) n += l.starts_with(start);
                if (n >= count) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Builds an equal telegram on each call, so the test can compare the reply with a fresh one
    // instead of keeping the request.
    static EQorTelegram eqorRequest() {
        EQorTelegram t('D');
        t.setAddress(uidBytes(" 11 22 33 44"));
        t.setSource(pcUidBytes(" 00 00 00 01"));
        t.setFC(7);
        t.setGK(1);
        t.setDN(1);
        return t;
    }

    quelnet::test::TempDir dir;
    std::unique_ptr<quelnet::test::PtyLine> line;
    std::unique_ptr<SerialSim> sim;
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(SimOnLine, QorAndEqorRequestsInOneWriteAreBothAnswered) {
    auto both = quelnet::test::qorFrameOf(" 00 05 09 44 04");
    const auto e = quelnet::test::eqorFrameOf(eqorRequest().hexText());
    both.insert(both.end(), e.begin(), e.end());
    // Both frames arrive as one run of bytes, so the simulator has to find the boundary between
    // the two protocols itself. The answers are expected in request order, Qor first.
    line->write(both);
    std::vector<std::vector<std::uint8_t>> answers;
    for (int i = 0; i < 2; ++i) answers.push_back(line->readFrame(5s));
    ASSERT_FALSE(answers[0].empty());
    ASSERT_FALSE(answers[1].empty());
    Array qor, eqor;
    ASSERT_EQ(unframeQor(answers[0], qor), FrameCheck::Ok);
    EXPECT_EQ(toHexText(qor.data(), qor.size()), " 00 05 09 58 04 00 00 00");  // 'X' with the status data
    ASSERT_EQ(unframeEqor(answers[1], eqor), FrameCheck::Ok);
    const EQorTelegram reply(eqor);
    EXPECT_TRUE(reply.isType('Q'));
    EXPECT_EQ(reply.getFC(), 7);
    // A reply swaps the two addresses of the request and repeats its frame counter, 7.
    EXPECT_EQ(reply.destinationBytes(), eqorRequest().sourceBytes());
    EXPECT_EQ(reply.sourceBytes(), eqorRequest().destinationBytes());
    EXPECT_TRUE(waitForLine("tx eqor"));
    EXPECT_TRUE(waitForLine("tx 00:05"));
}

TEST_F(SimOnLine, ComesBackAfterTheLineHungUp) {
    line->hangUp();
    // Reconnecting only after the loss was reported makes sure the simulator really went through
    // it, rather than missing a short gap.
    ASSERT_TRUE(waitForLine("hangup"));
    line->reconnect();
    ASSERT_TRUE(waitForLine("ready serial", 2));
    line->write(quelnet::test::qorFrameOf(" 00 05 0A 47 04"));
    Array answer;
    ASSERT_EQ(unframeQor(line->readFrame(5s), answer), FrameCheck::Ok);
    // The frame counter 0A comes back unchanged, and the device still answers under its address 00
    // 05 after the reconnect.
    EXPECT_EQ(toHexText(answer.data(), answer.size()), " 00 05 0A 4B 04");  // 'K' to a 'G'
}

}  // namespace
}  // namespace quelnet::sim
