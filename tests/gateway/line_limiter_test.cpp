// Lines about unusable received data: at most ten of a kind a second, the
// rest counted and named by the next line written, kinds counted apart.
#include "gateway/line_limiter.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

class LineLimiterTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::freeze(Clock::time_point{} + 1000s); }
    void TearDown() override { Clock::reset(); }
};

TEST_F(LineLimiterTest, TenOfAKindASecondThenTheCountOfTheLeftOut) {
    LineLimiter limiter;
    std::uint64_t skipped = 99;
    int written = 0;
    for (int i = 0; i < 1000; ++i) written += limiter.allow("7016", skipped) ? 1 : 0;
    EXPECT_EQ(written, 10);
    // Another kind has its own ten.
    EXPECT_TRUE(limiter.allow("7007", skipped));
    EXPECT_EQ(skipped, 0u);

    Clock::advance(1s);
    ASSERT_TRUE(limiter.allow("7016", skipped));
    EXPECT_EQ(skipped, 990u);
    ASSERT_TRUE(limiter.allow("7016", skipped));
    EXPECT_EQ(skipped, 0u);  // said once
}

}  // namespace
}  // namespace quelnet
