// The devices' next due times ordered by time, and when each poll is due.
#include <gtest/gtest.h>

#include <random>

#include "device/door_info.h"
#include "gateway/due_devices.h"
#include "gateway/due_polls.h"

namespace quelnet {
namespace {

using V = std::vector<int>;
constexpr auto kNever = DueDevices::kNever;

// A single table is taken through scheduling, touching, shrinking, growing and clearing, and each
// step starts from the times the one before it left behind.
TEST(DueDevices, NewDevicesAreDueAndScheduledOnesWaitForTheirTime) {
    DueDevices due;
    due.resize(4);
    EXPECT_EQ(due.dueAt(0), (V{0, 1, 2, 3}));
    EXPECT_EQ(due.earliest(), DueDevices::kNow);
    due.schedule(0, 20);
    due.schedule(1, 10);
    due.schedule(2, kNever);
    due.schedule(3, 10);
    EXPECT_EQ(due.earliest(), 10);
    EXPECT_EQ(due.dueAt(9), V{});
    EXPECT_EQ(due.dueAt(10), (V{1, 3}));      // ties: both, in table order
    EXPECT_EQ(due.dueAt(10, 2), V{3});        // from an index on
    // Asking for the last time before kNever takes in every device with a real time, here 20, 10
    // and 10, and still leaves out device 2.
    EXPECT_EQ(due.dueAt(kNever - 1), (V{0, 1, 3}));  // one never due stays out
    // Rescheduled later and earlier; touched.
    due.schedule(1, 30);
    // Device 1 has moved from 10 to 30 and device 0 from 20 to 5. At 20 only 5 and 10 have come
    // up, so the old time of device 1 must no longer count.
    due.schedule(0, 5);
    EXPECT_EQ(due.dueAt(20), (V{0, 3}));
    // A touch overrides even kNever. Device 2 is the only one due at 0, because the others stand
    // at 5, 30 and 10.
    due.touch(2);
    EXPECT_EQ(due.dueAt(0), V{2});
    EXPECT_EQ(due.dueOf(1), 30);
    // The table shrinks and grows: the removed devices are gone, new ones due.
    due.resize(2);
    // The kept devices hold their times of 5 and 30. The earliest time is 5 again, since the
    // touched device 2 went with the shrink.
    EXPECT_EQ(due.dueAt(100), (V{0, 1}));
    EXPECT_EQ(due.earliest(), 5);
    // Index 2 comes back as a new device that is due at once, while 0 and 1 are still scheduled
    // after 0.
    due.resize(3);
    EXPECT_EQ(due.dueAt(0), V{2});
    // Device 2 is set to never first, so that touchAll has to reach a device without a due time as
    // well.
    due.schedule(2, kNever);
    due.touchAll();
    EXPECT_EQ(due.dueAt(0), (V{0, 1, 2}));
    due.clear();
    EXPECT_EQ(due.earliest(), kNever);
    EXPECT_EQ(due.size(), 0);
}

// Checks the ordered structure against a plain scan of the same times. With 5000 devices on 1000
// possible times there are many ties, and three rounds of rescheduling would show any time left
// over from an earlier round. The fixed seed gives the same times on each run.
TEST(DueDevices, ManyDevicesAgreeWithALookAtEachOne) {
    constexpr int kCount = 5000;
    DueDevices due;
    due.resize(kCount);
    std::vector<std::int64_t> times(kCount);
    std::mt19937 random(7);
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < kCount; ++i) {
            times[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(random() % 1000);
            due.schedule(i, times[static_cast<std::size_t>(i)]);
        }
    // The times drawn run from 0 to 999, so -1 finds nothing, 0 only the lowest time, 499 about
    // half of the devices and 999 all of them.
    for (const std::int64_t now : {-1, 0, 499, 999}) {
        V expected;
        // The scan starts at 100 like the query below and collects rising indexes, so the order of
        // the result is compared too.
        for (int i = 100; i < kCount; ++i)
            if (times[static_cast<std::size_t>(i)] <= now) expected.push_back(i);
        EXPECT_EQ(due.dueAt(now, 100), expected) << now;
    }
    EXPECT_EQ(due.earliest(), *std::min_element(times.begin(), times.end()));
}

// Each time stamp has its own thousand, so an expected value shows which field and interval were
// added: 2010 can only be ePollTime 2000 plus timeLive 10. The HBQ interval is 20 with modules and
// 0 without.
CDoorInfo door(const char* gk, int timeLive = 10, int hbq = 0, const char* firmware = "1") {
    CDoorInfo d;
    d.gk = gk;
    d.firmware = firmware;
    d.timeLive = timeLive;
    d.ioHbq = hbq;
    d.timeLiveHbqIO = hbq ? 20 : 0;
    d.statusTime = 1000;
    d.ePollTime = 2000;
    d.hbq1Time = 3000;
    d.hbq2Time = 4000;
    d.dateTimeTime = 5000;
    d.lastSendTime = 6000;
    d.answerTimeout = 3;
    return d;
}

CDoorInfo panel(const char* gk, int timeLiveRW87) {
    CDoorInfo d = door(gk);
    d.timeLiveRW87 = timeLiveRW87;
    return d;
}

// Leaves timeLiveRW87 unset, so the release mark alone must make the panel poll due.
CDoorInfo releasing() {
    CDoorInfo d = door(" 05");
    d.releaseMark = 1;
    return d;
}

CDoorInfo waitingDoor(const char* gk) {
    CDoorInfo d = door(gk);
    d.waiting = true;
    return d;
}

TEST(DuePolls, EachPollIsDueWhenItsIntervalHasRunOutOrNeverForDevicesItSkips) {
    // `hours` is the interval of the date and time poll and matters to no other poll here; 2 hours
    // add 7200 seconds to dateTimeTime 5000.
    struct Case {
        const char* what;
        CDoorInfo d;
        DuePoll poll;
        int hours;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"status", door(" 05"), DuePoll::Status, 0, 1010},
        {"status, TimeLive 0", door(" 05", 0), DuePoll::Status, 0, kNever},
        {"status of an EQor device", door(" 20"), DuePoll::Status, 0, kNever},
        {"status of a Wum device", door(" 31"), DuePoll::Status, 0, kNever},
        {"extended states of type 41", door(" 29"), DuePoll::Extended, 0, 2010},
        {"extended states of set A", door(" 04"), DuePoll::Extended, 0, 2010},
        {"no extended states for type 5", door(" 05"), DuePoll::Extended, 0, kNever},
        {"HBQ outputs of a set B device, firmware 4", door(" 02", 10, 1, "4"), DuePoll::HbqOutputs, 0, 4020},
        {"no HBQ outputs before firmware 4", door(" 02", 10, 1, "3"), DuePoll::HbqOutputs, 0, kNever},
        {"no HBQ outputs without modules", door(" 02", 10, 0, "4"), DuePoll::HbqOutputs, 0, kNever},
        {"HBQ inputs of set A", door(" 04", 10, 1), DuePoll::HbqInputs, 0, 3020},
        {"no HBQ inputs for type 5", door(" 05", 10, 1), DuePoll::HbqInputs, 0, kNever},
        {"date and time", door(" 05", 10, 0, "2"), DuePoll::DateTime, 2, 5000 + 7200},
        {"no date and time for firmware 1 of type 5", door(" 05"), DuePoll::DateTime, 2, kNever},
        {"no date and time for set S", door(" 04"), DuePoll::DateTime, 2, kNever},
        {"no date and time with interval 0", door(" 02"), DuePoll::DateTime, 0, kNever},
        {"the answer of a device that waits", waitingDoor(" 05"), DuePoll::Timeout, 0, 6003},
        {"no answer awaited", door(" 05"), DuePoll::Timeout, 0, kNever},
        {"an EQor device's answers are watched elsewhere", waitingDoor(" 20"), DuePoll::Timeout, 0, kNever},
        {"a door panel, on every pass", panel(" 07", 5), DuePoll::Panel, 0, DueDevices::kNow},
        {"a door panel without its interval", panel(" 2B", 0), DuePoll::Panel, 0, kNever},
        {"a door with a timed release", releasing(), DuePoll::Panel, 0, DueDevices::kNow},
        {"a door without one", door(" 05"), DuePoll::Panel, 0, kNever},
    };
    for (const Case& c : cases) EXPECT_EQ(DuePolls::nextDue(c.poll, c.d, c.hours), c.expected) << c.what;
}

// The queries build on each other: DuePolls remembers the last second and the last date and time
// interval it was asked with, so changing their order changes what is due.
TEST(DuePolls, AClockSetBackOrAnotherDateTimeIntervalMakesDevicesDue) {
    DuePolls polls;
    polls.resize(3);
    // With this device the status is due at 1000 + 10 = 1010, and the date and time at 5000 + 3600
    // = 8600 for an interval of one hour.
    const CDoorInfo d = door(" 02", 10, 0, "2");
    EXPECT_EQ(polls.due(DuePoll::DateTime, 1000, 0, 1), (V{0, 1, 2}));  // new devices
    for (int i = 0; i < 3; ++i) {
        polls.looked(DuePoll::Status, i, d, 1);
        polls.looked(DuePoll::DateTime, i, d, 1);
    }
    // Three devices looked at for two polls make six looks; the queries themselves add none.
    EXPECT_EQ(polls.looks(), 6u);
    EXPECT_EQ(polls.due(DuePoll::Status, 1005, 0, 1), V{});
    EXPECT_EQ(polls.due(DuePoll::Status, 1010, 1, 1), (V{1, 2}));
    EXPECT_EQ(polls.due(DuePoll::DateTime, 1010, 0, 1), V{});
    // Another interval: every device is looked at again for the date and time only.
    EXPECT_EQ(polls.due(DuePoll::DateTime, 1010, 0, 2), (V{0, 1, 2}));
    // Looking at device 0 with the new interval moves it to 5000 + 7200 = 12200, which leaves only
    // the other two due.
    polls.looked(DuePoll::DateTime, 0, d, 2);
    EXPECT_EQ(polls.due(DuePoll::DateTime, 1010, 0, 2), (V{1, 2}));
    // An earlier second than the last one asked for: every device, every poll.
    EXPECT_EQ(polls.due(DuePoll::Status, 900, 0, 2), (V{0, 1, 2}));
    // Device 0 is included although its date and time had just been put off to 12200.
    EXPECT_EQ(polls.due(DuePoll::DateTime, 900, 0, 2), (V{0, 1, 2}));
    // A touched device is looked at again by every poll.
    for (int i = 0; i < 3; ++i) polls.looked(DuePoll::Status, i, d, 2);
    // After the looks above the status is due at 1010 for all three, so at 900 only the touched
    // device can show up. Asking for 900 again is not a step back and makes nothing else due.
    polls.touch(1);
    EXPECT_EQ(polls.due(DuePoll::Status, 900, 0, 2), V{1});
    EXPECT_EQ(polls.earliest(DuePoll::Status), DueDevices::kNow);
}

}  // namespace
}  // namespace quelnet
