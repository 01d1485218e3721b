// The role of a gateway of a standby pair, driven by the settable clock:
// when the standby takes a free lock, when it ends a dead holder, when a
// serving gateway must stop sending.
#include "gateway/standby_role.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

class StandbyRoleTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::freeze(Clock::time_point{} + 100000s); }
    void TearDown() override { Clock::reset(); }
    static constexpr StandbyTimings kTimings{15s, 1000ms};
    // One look per check interval, the holder's stamp given by `stampAt`.
    template <class Stamp>
    StandbyDecision lookFor(StandbyRole& role, std::chrono::seconds span, const LockView& base, Stamp stampAt) {
        const auto end = Clock::now() + span;
        StandbyDecision d;
        while (Clock::now() <= end) {
            if (role.lookDue(Clock::now())) {
                LockView v = base;
                v.stamp = stampAt(Clock::now());
                d = role.observe(Clock::now(), v);
                if (d.action != StandbyAction::Wait) return d;
            }
            Clock::advance(500ms);
        }
        return d;
    }
};

TEST_F(StandbyRoleTest, AFreeLockIsTakenAtOnceAndServingBegins) {
    StandbyRole role(kTimings);
    EXPECT_EQ(role.state(), StandbyState::Standby);
    EXPECT_FALSE(role.maySend(Clock::now()));
    const StandbyDecision d = role.observe(Clock::now(), {"", 0, 0});
    EXPECT_EQ(d.action, StandbyAction::TakeFreeLock);
    EXPECT_EQ(role.state(), StandbyState::TakingOver);
    EXPECT_FALSE(role.maySend(Clock::now()));
    role.tookLock(Clock::now());
    EXPECT_EQ(role.state(), StandbyState::Serving);
    EXPECT_EQ(role.since(), Clock::now());
    // Nothing is sent before the hand-over gap is over, whoever held the lock before.
    EXPECT_EQ(role.handoverGap(), 2000ms);
    EXPECT_FALSE(role.maySend(Clock::now()));
    Clock::advance(1999ms);
    EXPECT_FALSE(role.maySend(Clock::now()));
    Clock::advance(1ms);
    ASSERT_TRUE(role.lockChecked(Clock::now(), true));
    EXPECT_TRUE(role.maySend(Clock::now()));
    EXPECT_EQ(StandbyRole({15s, 200ms}).handoverGap(), 1000ms);
}

TEST_F(StandbyRoleTest, ALiveHolderIsNeverEndedAStillOneAfterTheTakeoverTime) {
    StandbyRole role(kTimings);
    const LockView held{"", 4711, 4711};
    // A stamp that moves every second: nothing for a minute.
    int n = 0;
    auto moving = [&n](Clock::time_point) { return std::to_string(++n / 2); };
    EXPECT_EQ(lookFor(role, 60s, held, moving).action, StandbyAction::Wait);
    EXPECT_EQ(role.state(), StandbyState::Standby);

    // The same stamp from now on: ended after 15 s, not before.
    const auto stoppedAt = Clock::now();
    const StandbyDecision d = lookFor(role, 60s, held, [](Clock::time_point) { return std::string("20261218050000"); });
    ASSERT_EQ(d.action, StandbyAction::EndHolderAndTake);
    EXPECT_EQ(d.connectionToEnd, 4711);
    EXPECT_GE(Clock::now() - stoppedAt, 15s);
    EXPECT_LE(Clock::now() - stoppedAt, 17s);
}

TEST_F(StandbyRoleTest, OnlyThePublishedLockConnectionIsEnded) {
    StandbyRole role(kTimings);
    auto still = [](Clock::time_point) { return std::string("20261218050000"); };
    // A lock held by a connection the row does not name: left alone.
    EXPECT_EQ(lookFor(role, 120s, {"", 4711, 0}, still).action, StandbyAction::Wait);
    EXPECT_EQ(lookFor(role, 120s, {"", 4711, 99}, still).action, StandbyAction::Wait);
    EXPECT_EQ(lookFor(role, 120s, {"", 4711, 4711}, still).action, StandbyAction::EndHolderAndTake);
}

TEST_F(StandbyRoleTest, ANewHolderGetsTheWholeTakeoverTime) {
    StandbyRole role(kTimings);
    auto still = [](Clock::time_point) { return std::string("20261218050000"); };
    EXPECT_EQ(lookFor(role, 10s, {"", 1, 1}, still).action, StandbyAction::Wait);
    // Another gateway took the lock with the stamp unchanged (it has not
    // written yet): its 15 s begin now.
    const auto from = Clock::now();
    ASSERT_EQ(lookFor(role, 60s, {"", 2, 2}, still).action, StandbyAction::EndHolderAndTake);
    EXPECT_GE(Clock::now() - from, 15s);
}

TEST_F(StandbyRoleTest, AServingGatewaySendsOnlyWhileTheLockIsConfirmed) {
    StandbyRole role(kTimings);
    role.observe(Clock::now(), {});
    role.tookLock(Clock::now());
    Clock::advance(role.handoverGap());
    ASSERT_TRUE(role.lockChecked(Clock::now(), true));
    // Checked once a second and confirmed: sending goes on.
    for (int i = 0; i < 10; ++i) {
        Clock::advance(1s);
        ASSERT_TRUE(role.checkDue(Clock::now()));
        ASSERT_TRUE(role.lockChecked(Clock::now(), true));
        EXPECT_TRUE(role.maySend(Clock::now()));
        EXPECT_FALSE(role.checkDue(Clock::now()));
    }
    // Frozen for 30 s: nothing is sent before a check, whatever it shows.
    Clock::advance(30s);
    EXPECT_FALSE(role.maySend(Clock::now()));
    EXPECT_TRUE(role.checkDue(Clock::now()));
    // A clock that went back does not extend the confirmation either.
    StandbyRole other(kTimings);
    other.observe(Clock::now(), {});
    other.tookLock(Clock::now());
    Clock::advance(other.handoverGap());
    ASSERT_TRUE(other.lockChecked(Clock::now(), true));
    ASSERT_TRUE(other.maySend(Clock::now()));
    Clock::advance(-5s);
    EXPECT_FALSE(other.maySend(Clock::now()));
    EXPECT_TRUE(other.checkDue(Clock::now()));

    // The check shows the lock lost: standby, no sending.
    Clock::advance(5s);
    EXPECT_FALSE(role.lockChecked(Clock::now(), false));
    EXPECT_EQ(role.state(), StandbyState::Standby);
    EXPECT_EQ(role.since(), Clock::now());
    EXPECT_FALSE(role.maySend(Clock::now()));
    EXPECT_FALSE(role.checkDue(Clock::now()));
}

TEST_F(StandbyRoleTest, AfterAHandBackTheFreeLockIsLeftToTheOtherForATakeoverTime) {
    StandbyRole role(kTimings);
    role.observe(Clock::now(), {});
    role.tookLock(Clock::now());
    role.handedBack(Clock::now());
    EXPECT_EQ(role.state(), StandbyState::Standby);
    EXPECT_FALSE(role.maySend(Clock::now()));
    const auto from = Clock::now();
    const StandbyDecision d = lookFor(role, 60s, {}, [](Clock::time_point) { return std::string(); });
    EXPECT_EQ(d.action, StandbyAction::TakeFreeLock);
    EXPECT_GE(Clock::now() - from, 15s);
}

TEST_F(StandbyRoleTest, TheTakeoverTimeCoversThreeWatchdogAndCheckIntervals) {
    struct Case {
        StandbyTimings wanted;
        int watchdogMs;
        std::chrono::seconds takeover;
    };
    const Case cases[] = {
        {{15s, 1000ms}, 1000, 15s},   // default
        {{2s, 1000ms}, 1000, 3s},     // three watchdog seconds at least
        {{15s, 1000ms}, 10000, 30s},  // WatchdogInterval 10 s
        {{5s, 4000ms}, 500, 12s},     // three checks
        {{5s, 1500ms}, 500, 5s},      // 4.5 s of checks, rounded up
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StandbyRole::sane(c.wanted, c.watchdogMs).takeover, c.takeover)
            << c.wanted.takeover.count() << " s, " << c.watchdogMs << " ms";
    }
    EXPECT_EQ(StandbyRole::sane({15s, 10ms}, 1000).check, 100ms);
}

}  // namespace
}  // namespace quelnet
