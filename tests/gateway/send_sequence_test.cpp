// The telegrams the send thread sends in a fixed scripted scenario over
// simulated time: queue rows, answers, devices that do not answer (time-outs
// and repeats), status polls and the pacing by packets and blocks. The order,
// the count and the step of simulated time of every frame are compared with a
// recorded sequence, so a change of how the send thread schedules its work
// cannot change what goes out, or when.
// QUELNET_RECORD_SEQUENCE=1 writes the sequence of the present code into the
// fixture instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "base/messages.h"
#include "platform/clock.h"
#include "telegram/frame.h"
#include "telegram/hex_text.h"
#include "telegram/qor_telegram.h"
#include "tests/gateway/engine_fixture.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

const char* const kFixture = "/tests/gateway/data/send_sequence.txt";
constexpr auto kStep = 200ms;  // one step of simulated time
constexpr int kSteps = 60;

class SendSequence : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        setLanParam("TimeLive", "3");
        setLanParam("StatusTimeout", "1");
        setLanParam("StatusRepeatNumber", "1");
        setLanParam("TlgTimeout", "1");  // gives 2 s
        setLanParam("TlgRepeatNumber", "1");
        setLanParam("TlgNumberInPacket", "3");
        setLanParam("TlgBlock", "1");
        setLanParam("TlgBlockDelay", "50");
        setLanParam("PacketTime", "300");
    }
    void TearDown() override {
        Clock::reset();
        EngineTest::TearDown();
    }
    // The send thread has done everything the present time allows: a few
    // whole rounds without a new frame.
    void settle() {
        size_t before = 0;
        do {
            before = lan->count();
            ASSERT_TRUE(waitForRounds(6));
        } while (lan->count() != before);
    }
    // The device's answer to `asked`: a status request gets its main status,
    // everything else an acknowledgement; handed over as the LAN listener does.
    void answer(const QorTelegram& asked) {
        std::string gk;
        {
            GatewayLock lock(comm->ackMutex());
            const int index = comm->findDevice(asked.addressText());
            ASSERT_GE(index, 0);
            gk = comm->device(index).gk;
        }
        const bool status = asked.isType('D');
        Array bytes;
        parseHexText(asked.addressText() + format(" %02X %02X", asked.getFC(), status ? 'X' : 'Q') + gk +
                         (status ? " 00 00 00" : ""),
                     bytes);
        comm->receive(std::span<const std::uint8_t>(bytes.data(), bytes.size()), Protocol::Qor, "127.0.0.1");
    }
};

TEST_F(SendSequence, OrderCountAndTimeOfEveryFrameStayAsRecorded) {
    // Devices 6 and 7 answer, 8 and 9 never do.
    for (int n : {6, 7, 8, 9}) addLanDevice(n, " 05");
    // Device times are whole seconds: the steps start on a second, so every
    // run crosses the second boundaries at the same steps.
    const Clock::time_point t0{std::chrono::floor<std::chrono::seconds>(Clock::now().time_since_epoch())};
    Clock::freeze(t0);
    ASSERT_TRUE(connectGateway());

    std::ostringstream sequence;
    size_t seen = 0;
    const auto line = [&](int step, const test::SentFrame& f) {
        sequence << step << ' ' << f.ip << ':' << f.port << toHexText(f.bytes.data(), f.bytes.size()) << '\n';
    };
    for (int step = 0; step < kSteps; ++step) {
        // Rows go in while the clock stands: the step's queue read finds them all.
        if (step == 2) {
            queue(" 00 05 00 56 04 01");
            queue(" 00 06 00 56 04 01");
            queue(" 00 07 00 56 04 01");
        }
        if (step == 4) queue(" 00 05 00 56 04 02");  // waits behind the first row of its device
        if (step == 20) {
            for (int i = 0; i < 4; ++i) queue(" 00 05 00 56 04 0" + std::to_string(3 + i));
            queue(" 00 08 00 56 04 01");
        }
        Clock::freeze(t0 + step * kStep);
        settle();
        const auto frames = lan->frames();
        std::vector<QorTelegram> toAnswer;
        for (; seen < frames.size(); ++seen) {
            line(step, frames[seen]);
            Array bytes;
            ASSERT_EQ(unframeQor(frames[seen].bytes, bytes), FrameCheck::Ok);
            QorTelegram t(bytes);
            if (!t.isType('Q') && (t.addressText() == " 00 05" || t.addressText() == " 00 06"))
                toAnswer.push_back(std::move(t));
        }
        for (const QorTelegram& t : toAnswer) answer(t);
        // The acknowledgements of these answers count among the frames of this step.
        settle();
        for (const auto all = lan->frames(); seen < all.size(); ++seen) line(step, all[seen]);
    }

    const std::string path = test::sourceDir() + kFixture;
    const char* record = std::getenv("QUELNET_RECORD_SEQUENCE");
    if (record && std::string(record) == "1") {
        test::writeFile(path, sequence.str());
        GTEST_SKIP() << "recorded into " << path;
    }
    EXPECT_EQ(sequence.str(), test::readFile(path));
}

}  // namespace
}  // namespace quelnet
