// The send thread's wait between rounds: until the earliest due step.
#include <gtest/gtest.h>

#include "gateway/round_wait.h"

namespace quelnet {
namespace {

TEST(RoundWait, UntilTheEarliestDueStep) {
    struct Case {
        bool workLeft;
        std::int64_t now;
        std::int64_t lan, lon;
        std::int64_t expected;
    };
    const std::int64_t second = 1'700'000'000'000;
    for (const Case& c : {
             Case{true, second + 10, 40, 30, 0},     // a telegram waits for its sweep: no wait
             Case{false, second + 10, -1, -1, 50},   // no open path: the longest wait
             Case{false, second + 980, -1, -1, 20},  // the next second comes first
             Case{false, second + 10, 5, -1, 5},     // the LAN step
             Case{false, second + 10, 40, 3, 3},     // the LON step comes first
             Case{false, second + 10, 0, -1, 0},     // a step due now
             Case{false, second + 999, 7, 7, 1},
             Case{false, -1, -1, -1, 1},  // a clock before the epoch
         }) {
        EXPECT_EQ(roundWait(c.workLeft, c.now, {c.lan, c.lon}).count(), c.expected)
            << c.workLeft << ' ' << c.now << ' ' << c.lan << ' ' << c.lon;
    }
}

}  // namespace
}  // namespace quelnet
