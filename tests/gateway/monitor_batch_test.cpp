// Monitor lines collected by the send thread: every line written while the
// database is usable reaches the monitor table, in the order of the output,
// also when the gateway stops while lines are still coming in.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/messages.h"
#include "base/text_output.h"
#include "tests/gateway/engine_fixture.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

class MonitorBatchTest : public test::EngineTest {
protected:
    // The numbers of the lines "batch line <writer>:<n>" in the monitor table, in table order.
    std::vector<int> numbersInTable(int writer) {
        std::vector<int> numbers;
        const std::string tag = format("batch line %d:", writer);
        for (const auto& row : database->query("SELECT text FROM monitor ORDER BY LfNr")) {
            const std::string text = row.at(0).value_or("");
            const auto at = text.find(tag);
            if (at != std::string::npos) numbers.push_back(std::stoi(text.substr(at + tag.size())));
        }
        return numbers;
    }
    std::vector<std::string> tableTexts() {
        std::vector<std::string> texts;
        for (const auto& row : database->query("SELECT text FROM monitor ORDER BY LfNr"))
            texts.push_back(row.at(0).value_or(""));
        return texts;
    }
};

TEST_F(MonitorBatchTest, LinesAreCompleteAndInOrderAcrossAStop) {
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(waitForRounds());

    // Writer 0 before the stop; writer 1 keeps writing from another thread while the gateway stops.
    constexpr int kBefore = 300;
    for (int n = 0; n < kBefore; ++n) AddText(format("batch line 0:%d", n));
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int n = 0; !stop && n < 100000; ++n) {
            AddText(format("batch line 1:%d", n));
            written = n + 1;
        }
    });
    ASSERT_TRUE(test::eventually([&] { return written > 50; }, 10s));
    const int beforeStop = written;
    comm->disconnect();
    stop = true;
    writer.join();

    std::vector<int> expected(kBefore);
    for (int n = 0; n < kBefore; ++n) expected[n] = n;
    EXPECT_EQ(numbersInTable(0), expected);
    // The second writer's lines: a gap-free prefix of what it wrote, at least
    // everything before the stop began (after the database closed nothing is written).
    const std::vector<int> second = numbersInTable(1);
    ASSERT_GE(static_cast<int>(second.size()), beforeStop);
    for (size_t i = 0; i < second.size(); ++i) ASSERT_EQ(second[i], static_cast<int>(i));

    // The send thread's last line and the stop's lines after it are there, in the order of the output.
    const std::vector<std::string> texts = tableTexts();
    const auto position = [&](std::string_view part) {
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].find(part) != std::string::npos) return static_cast<int>(i);
        return -1;
    };
    const int ended = position(messageText(7089));
    const int devicesGone = position(messageText(7083));
    EXPECT_GE(ended, 0);
    EXPECT_GT(devicesGone, ended);
    EXPECT_GT(ended, position(format("batch line 0:%d", kBefore - 1)));
}

}  // namespace
}  // namespace quelnet
