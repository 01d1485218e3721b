/*
 * Checks how a time switch decides whether to lock or unlock at a given local time. The decision
 * picks a week plan or special day, takes a day plan from it and looks for a zone holding the
 * second of the day; the result then counts only if it changes the switch state. The tests build
 * plan maps in memory, point a device state at them and pass in fixed times, or freeze the clock
 * where the default time is tested. Later tests cover reload intervals, device types, the time
 * zone and extreme stored dates.
 */
#include "timeswitch/plan_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace quelnet {
namespace {

using std::chrono::seconds;

// Builds the instant from local time, so the expected weekday and second of the day do not depend
// on the zone the machine runs in.
Clock::time_point at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return makeLocalTime(y, mo, d, h, mi, s);
}

// A stored date: local midnight of the day, in milliseconds since 1970 UTC.
std::int64_t millis(int y, int mo, int d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at(y, mo, d).time_since_epoch()).count();
}

// Seconds since midnight, the unit of the zone bounds: 17:00:01 gives 61201. Nothing is
// range-checked.
constexpr int hms(int h, int m, int s) { return h * 3600 + m * 60 + s; }

// Builds a day plan from start and end pairs in seconds of the day. Zones get the ids 1, 2, 3 in
// the order given, and an empty list makes a plan that is closed all day.
DayPlan dayPlan(int id, std::initializer_list<std::pair<int, int>> zones) {
    DayPlan plan;
    plan.id = id;
    int zoneId = 0;
    for (const auto& [start, end] : zones) plan.zones.push_back(TimeZone{++zoneId, start, end, ""});
    return plan;
}

// Fills just the weekday slots 0 to 6. The slots from 7 on, used for special days, stay at
// kNoDayPlan until a test sets them.
WeekPlan weekPlan(int id, int everyDay) {
    WeekPlan plan;
    plan.id = id;
    for (int d = 0; d < 7; ++d) plan.setDayPlan(d, everyDay);
    return plan;
}

// Which arguments matter depends on the kind: yearly days use the month and day of the date,
// one-time days the full date, and movable feasts the code, for which the tests pass 0 as date.
Holyday holyday(int id, int type, Holyday::Kind kind, std::int64_t date, int code = 0) {
    Holyday h;
    h.id = id;
    h.type = type;
    h.kind = kind;
    h.date = date;
    h.feastCode = code;
    return h;
}

Vacation vacation(int id, std::int64_t start, std::int64_t end) {
    Vacation v;
    v.id = id;
    v.start = start;
    v.end = end;
    return v;
}

TEST(DayPlan, ZoneBoundsAreInclusive) {
    // 28800 is 08:00:00 and 61200 is 17:00:00. The second 61200 itself still counts as inside;
    // 61201 is the first one outside.
    const DayPlan plan = dayPlan(1, {{28800, 61200}});
    struct Case {
        int s;
        bool inside;
    };
    const Case cases[] = {
        {hms(0, 0, 0), false},    {hms(7, 59, 59), false}, {hms(8, 0, 0), true},
        {hms(12, 0, 0), true},    {hms(17, 0, 0), true},   {hms(17, 0, 1), false},
        {hms(23, 59, 59), false},
    };
    for (const auto& c : cases) EXPECT_EQ(plan.isInside(c.s), c.inside) << c.s;

    EXPECT_FALSE(dayPlan(2, {}).isInside(hms(12, 0, 0)));
    EXPECT_FALSE(DayPlan{}.isInside(-1)) << "an unset zone (-1..-1) never matches a time of day";
    // With two zones, noon falls in the gap. This fails if the plan is treated as one span from
    // the first start to the last end.
    const DayPlan split = dayPlan(3, {{hms(6, 0, 0), hms(9, 0, 0)}, {hms(15, 0, 0), hms(18, 0, 0)}});
    EXPECT_TRUE(split.isInside(hms(7, 0, 0)));
    EXPECT_FALSE(split.isInside(hms(12, 0, 0)));
    EXPECT_TRUE(split.isInside(hms(18, 0, 0)));
}

TEST(WeekPlan, DayIndexesOutsideTheTableAreRefused) {
    // The table has 14 slots, 0 to 13. A refused write returns false, and reading an unset or
    // out-of-range slot gives kNoDayPlan, so callers need no bounds check of their own.
    WeekPlan plan;
    EXPECT_TRUE(plan.setDayPlan(0, 5));
    EXPECT_TRUE(plan.setDayPlan(13, 6));
    EXPECT_FALSE(plan.setDayPlan(14, 7));
    EXPECT_FALSE(plan.setDayPlan(20, 7));
    EXPECT_FALSE(plan.setDayPlan(-1, 7));
    EXPECT_EQ(plan.dayPlanFor(0), 5);
    EXPECT_EQ(plan.dayPlanFor(13), 6);
    EXPECT_EQ(plan.dayPlanFor(1), WeekPlan::kNoDayPlan);
    EXPECT_EQ(plan.dayPlanFor(14), WeekPlan::kNoDayPlan);
    EXPECT_EQ(plan.dayPlanFor(-7), WeekPlan::kNoDayPlan);
}

TEST(PlanMaps, KeysHashWithTheParkMillerStep) {
    // The step is key * 16807 modulo 2147483647. For 127773 the product is 2147480811, just 2836
    // below the modulus, so it is the largest multiple of 16807 that needs no reduction.
    const PlanKeyHash h;
    EXPECT_EQ(h(1), 16807u);
    EXPECT_EQ(h(16807), 282475249u);  // the second value of the minimal standard generator
    EXPECT_EQ(h(127773), 2147483647u - 2836u);
    // A negative key must wrap into the positive range: -16807 plus the modulus.
    EXPECT_EQ(h(-1), 2147483647u - 16807u);
    // The smallest int has no positive counterpart in int, so negating it there would overflow.
    EXPECT_LT(h(std::numeric_limits<int>::min()), 2147483647u);
}

// Shared set-up for the decision tests: four day plans, two week plans and one device using kWeek.
// Tests add their own special days and vacations to the maps and then list the ids on the device;
// an entry in the maps alone has no effect.
class TimeSwitchTest : public ::testing::Test {
protected:
    static constexpr int kOffice = 1;    // 08:00:00 .. 17:00:00
    static constexpr int kMorning = 2;   // 10:00:00 .. 12:00:00
    static constexpr int kLunch = 3;     // 13:00:00 .. 14:00:00
    static constexpr int kWeekend = 4;   // no zones
    static constexpr int kWeek = 10;     // office Monday..Friday, closed at the weekend, type 1 -> morning
    static constexpr int kHoliday = 20;  // lunch every day

    void SetUp() override {
        plans.dayPlans[kOffice] = dayPlan(kOffice, {{hms(8, 0, 0), hms(17, 0, 0)}});
        plans.dayPlans[kMorning] = dayPlan(kMorning, {{hms(10, 0, 0), hms(12, 0, 0)}});
        plans.dayPlans[kLunch] = dayPlan(kLunch, {{hms(13, 0, 0), hms(14, 0, 0)}});
        plans.dayPlans[kWeekend] = dayPlan(kWeekend, {});
        WeekPlan week = weekPlan(kWeek, kOffice);
        // Overwrites the office plan that weekPlan put into Saturday and Sunday, so these calls
        // must follow it.
        week.setDayPlan(5, kWeekend);
        week.setDayPlan(6, kWeekend);
        week.setDayPlan(7, kMorning);  // special days of type 1
        plans.weekPlans[kWeek] = week;
        plans.weekPlans[kHoliday] = weekPlan(kHoliday, kLunch);

        // The device keeps a pointer, not a copy, so a test may change the maps later and the
        // device sees it. The maps must outlive the device.
        device.plans = &plans;
        device.weekPlanId = kWeek;
    }
    // The clock is shared by the whole process; a frozen time left behind would reach the tests
    // that follow.
    void TearDown() override { Clock::reset(); }

    PlanMaps plans;
    TimeSwitchState device;
};

TEST_F(TimeSwitchTest, WeekdayPicksTheDayPlanMondayFirst) {
    // 2024-06-03 is a Monday.
    for (int day = 3; day <= 9; ++day) {
        // June 3 to 7 are Monday to Friday, slots 0 to 4. June 8 and 9 use slots 5 and 6, whose
        // day plan has no zones. Counting from Sunday, as tm_wday does, would shift the result by
        // a day.
        const bool workday = day <= 7;
        EXPECT_EQ(device.isInsideZone(kWeek, at(2024, 6, day, 12, 0, 0)), workday) << "June " << day;
    }
    EXPECT_TRUE(device.isInsideZone(kWeek, at(2024, 6, 3, 8, 0, 0)));
    EXPECT_TRUE(device.isInsideZone(kWeek, at(2024, 6, 3, 17, 0, 0)));
    EXPECT_FALSE(device.isInsideZone(kWeek, at(2024, 6, 3, 17, 0, 1)));
    EXPECT_FALSE(device.isInsideZone(kWeek, at(2024, 6, 3, 7, 59, 59)));
}

// Breaks the chain from device to zone at one link after another. Each break must read as outside,
// so a gap in the data leads to locking and not to an open door.
TEST_F(TimeSwitchTest, MissingPlansAreNeverInside) {
    const auto monday = at(2024, 6, 3, 12, 0, 0);
    EXPECT_FALSE(device.isInsideZone(99, monday)) << "unknown week plan";
    // Monday's slot now names a day plan that the maps do not hold.
    plans.weekPlans[kWeek].setDayPlan(0, 77);
    EXPECT_FALSE(device.isInsideZone(kWeek, monday)) << "unknown day plan";
    WeekPlan sparse;
    sparse.id = 30;
    plans.weekPlans[30] = sparse;
    EXPECT_FALSE(device.isInsideZone(30, monday)) << "week plan without an entry for the day";
    // A fresh state has no maps and an unknown switch state, which is why it still asks for the
    // lock.
    TimeSwitchState detached;
    detached.weekPlanId = kWeek;
    EXPECT_FALSE(detached.isInsideZone(kWeek, monday)) << "no plan maps";
    EXPECT_FALSE(detached.shouldUnlock(monday));
    EXPECT_TRUE(detached.shouldLock(monday));
}

TEST_F(TimeSwitchTest, SpecialDayKinds) {
    plans.holydays[1] = holyday(1, 1, Holyday::kYearly, millis(2020, 12, 24));
    plans.holydays[2] = holyday(2, 1, Holyday::kOnce, millis(2024, 5, 1));
    plans.holydays[3] = holyday(3, 1, Holyday::kMovableFeast, 0, 6);    // Ascension
    plans.holydays[4] = holyday(4, 1, Holyday::kMovableFeast, 0, 7);    // no such feast code
    plans.holydays[5] = holyday(5, 1, static_cast<Holyday::Kind>(3), millis(2024, 7, 4));  // unknown kind
    // A yearly February 29 matches in leap years only; it does not move to February 28 or March 1
    // in 2023.
    plans.holydays[6] = holyday(6, 1, Holyday::kYearly, millis(2020, 2, 29));

    struct Case {
        int holydayId;
        Clock::time_point now;
        bool matches;
    };
    const Case cases[] = {
        {1, at(2020, 12, 24, 0, 0, 0), true},    {1, at(2024, 12, 24, 23, 59, 59), true},
        {1, at(2031, 12, 24, 12, 0, 0), true},   {1, at(2024, 12, 23, 23, 59, 59), false},
        {1, at(2024, 12, 25, 0, 0, 0), false},   {1, at(2024, 11, 24, 12, 0, 0), false},
        {2, at(2024, 5, 1, 12, 0, 0), true},     {2, at(2025, 5, 1, 12, 0, 0), false},
        {2, at(2024, 5, 2, 0, 0, 0), false},     {2, at(2024, 6, 1, 12, 0, 0), false},
        {3, at(2024, 5, 9, 12, 0, 0), true},     {3, at(2025, 5, 29, 12, 0, 0), true},
        {3, at(2024, 5, 10, 12, 0, 0), false},   {3, at(2025, 5, 9, 12, 0, 0), false},
        {5, at(2024, 7, 4, 12, 0, 0), false},    {6, at(2024, 2, 29, 12, 0, 0), true},
        {6, at(2023, 2, 28, 12, 0, 0), false},   {6, at(2023, 3, 1, 12, 0, 0), false},
    };
    for (const auto& c : cases) {
        // Lists one special day at a time, so a match cannot come from one of the other entries.
        device.holydayIds = {c.holydayId};
        const std::time_t t = Clock::clock::to_time_t(c.now);
        EXPECT_EQ(device.specialDayToday(c.now), c.matches)
            << "special day " << c.holydayId << " at " << std::ctime(&t);
    }

    // A feast code outside the table matches no day of the year.
    device.holydayIds = {4};
    // 366 steps from January 1 cover the whole leap year 2024. Noon keeps each probe well away
    // from the day boundaries.
    for (int day = 0; day < 366; ++day) {
        const CivilDate date = addDays({2024, 1, 1}, day);
        EXPECT_FALSE(device.specialDayToday(at(date.year, date.month, date.day, 12))) << day;
    }
}

TEST_F(TimeSwitchTest, EveryMovableFeastCodeMatchesItsDay) {
    struct Case {
        int code;
        CivilDate day;  // 2025: Easter Sunday is April 20
    };
    const Case cases[] = {
        {3, {2025, 4, 18}}, {4, {2025, 4, 20}}, {5, {2025, 4, 21}},  {6, {2025, 5, 29}},
        {8, {2025, 6, 8}},  {9, {2025, 6, 9}},  {10, {2025, 6, 19}},
    };
    for (const auto& c : cases) {
        // Replaces the entry under the same id on each pass, so one feast is in force at a time.
        plans.holydays[1] = holyday(1, 1, Holyday::kMovableFeast, 0, c.code);
        device.holydayIds = {1};
        // Tests the first second of the feast and, below, the last second of the day before, which
        // pins the start of the match to local midnight.
        EXPECT_TRUE(device.specialDayToday(at(c.day.year, c.day.month, c.day.day, 0, 0, 0))) << c.code;
        const CivilDate before = addDays(c.day, -1);
        EXPECT_FALSE(device.specialDayToday(at(before.year, before.month, before.day, 23, 59, 59))) << c.code;
    }
}

TEST_F(TimeSwitchTest, FirstMatchingSpecialDayInDeviceOrderWinsAndMissingIdsAreSkipped) {
    plans.holydays[1] = holyday(1, 1, Holyday::kYearly, millis(2020, 12, 24));
    plans.holydays[2] = holyday(2, 2, Holyday::kYearly, millis(2020, 12, 24));
    // Id 42 is not in the maps and is passed over. Ids 2 and 1 both fall on December 24, and 2
    // wins because the device lists it first, although its id is higher.
    device.holydayIds = {42, 2, 1};
    const Holyday* h = device.specialDay(at(2024, 12, 24, 9));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->id, 2);

    device.holydayIds.clear();
    // Ids of zero and below are dropped. 300 is kept although the maps hold no such day, since the
    // lookup skips unknown ids anyway.
    for (int id : {0, -3, 1, 300}) device.addHolyday(id);
    EXPECT_EQ(device.holydayIds, (std::vector<int>{1, 300}));
}

TEST_F(TimeSwitchTest, VacationBoundsAreWholeCalendarDays) {
    plans.vacations[1] = vacation(1, millis(2024, 7, 1), millis(2024, 7, 31));
    // Each entry pairs a vacation id with the week plan that applies while it is active.
    device.vacations = {{1, kHoliday}};
    struct Case {
        Clock::time_point now;
        bool active;
    };
    // The end is stored as midnight at the start of July 31, yet the vacation lasts through
    // 23:59:59 of that day. Comparing instants would end it a day early.
    const Case cases[] = {
        {at(2024, 6, 30, 23, 59, 59), false}, {at(2024, 7, 1, 0, 0, 0), true},   {at(2024, 7, 15, 12, 0, 0), true},
        {at(2024, 7, 31, 0, 0, 0), true},     {at(2024, 7, 31, 23, 59, 59), true}, {at(2024, 8, 1, 0, 0, 0), false},
        {at(2023, 7, 15, 12, 0, 0), false},   {at(2025, 7, 15, 12, 0, 0), false},
    };
    for (const auto& c : cases) {
        const std::time_t t = Clock::clock::to_time_t(c.now);
        EXPECT_EQ(device.vacationActive(c.now), c.active) << std::ctime(&t);
    }

    // A single-day vacation whose end lies at noon of its own day.
    plans.vacations[2] = vacation(2, millis(2024, 9, 2), millis(2024, 9, 2) + 12 * 3600 * 1000);
    device.vacations = {{2, kHoliday}};
    // 23:00 is after the stored end at noon but on the same calendar day, so the vacation is still
    // active.
    EXPECT_TRUE(device.vacationActive(at(2024, 9, 2, 23, 0, 0)));
    EXPECT_FALSE(device.vacationActive(at(2024, 9, 3, 0, 0, 0)));

    // A vacation unknown to the plan maps is skipped; the first active one in device order governs.
    plans.vacations[3] = vacation(3, millis(2024, 9, 1), millis(2024, 9, 30));
    // On September 2 the vacations 3 and 2 are both active. Position in this list decides, not the
    // id or the shorter span.
    device.vacations = {{99, kWeek}, {3, kHoliday}, {2, kWeek}};
    const DeviceVacation* v = device.activeVacation(at(2024, 9, 2, 10));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->vacationId, 3);
    EXPECT_EQ(v->weekPlanId, kHoliday);
}

TEST_F(TimeSwitchTest, SpecialDayBeatsVacationBeatsWeekPlan) {
    // Vacation through August 2024 with the lunch plan; 15 August (Thursday) is a special day of type 1
    // (the week plan's morning plan).
    plans.vacations[1] = vacation(1, millis(2024, 8, 1), millis(2024, 8, 31));
    // The special day's plan comes from slot 7 of the device's own week plan. The vacation's plan
    // has no such slot, so a lookup there would give closed at 11:00 and fail the morning case.
    plans.holydays[1] = holyday(1, 1, Holyday::kOnce, millis(2024, 8, 15));
    device.vacations = {{1, kHoliday}};
    device.holydayIds = {1};

    struct Case {
        const char* what;
        Clock::time_point now;
        bool inside;
    };
    // The times are chosen so that the layers disagree. On August 15, 13:30 is inside both the
    // lunch and the office plan, and 09:00 is inside the office plan, but the morning plan of
    // 10:00 to 12:00 excludes both.
    const Case cases[] = {
        {"week plan, office hours", at(2024, 7, 11, 9, 0, 0), true},
        {"week plan, lunch time", at(2024, 7, 11, 13, 30, 0), true},
        {"week plan, evening", at(2024, 7, 11, 18, 0, 0), false},
        {"vacation, office hours", at(2024, 8, 14, 9, 0, 0), false},
        {"vacation, lunch time", at(2024, 8, 14, 13, 30, 0), true},
        {"vacation, weekend lunch", at(2024, 8, 17, 13, 30, 0), true},
        {"special day in vacation, morning plan", at(2024, 8, 15, 11, 0, 0), true},
        {"special day in vacation, lunch excluded", at(2024, 8, 15, 13, 30, 0), false},
        {"special day in vacation, office hour outside morning", at(2024, 8, 15, 9, 0, 0), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device.planInside(c.now), c.inside) << c.what;
        // With an unknown state both decisions are free to answer. A known state would suppress
        // one of them and hide a wrong plan result.
        device.switchState = TimeSwitchState::kUnknown;
        EXPECT_EQ(device.shouldUnlock(c.now), c.inside) << c.what;
        EXPECT_EQ(device.shouldLock(c.now), !c.inside) << c.what;
    }
}

TEST_F(TimeSwitchTest, SpecialDayTypeWithoutAPlanLocks) {
    // A Thursday at 11:00, inside the office plan, so falling back to the weekday's plan would
    // wrongly unlock.
    const auto day = at(2024, 8, 15, 11, 0, 0);
    // Type 1 uses slot 7, so type 2 means slot 8, which is unset, and type 8 means slot 14, past
    // the table. The largest int would overflow if an offset were added before the range check.
    for (int type : {2, 0, -1, 8, 1000, std::numeric_limits<int>::max()}) {
        plans.holydays[1] = holyday(1, type, Holyday::kOnce, millis(2024, 8, 15));
        device.holydayIds = {1};
        device.switchState = TimeSwitchState::kUnknown;
        EXPECT_FALSE(device.shouldUnlock(day)) << type;
        EXPECT_TRUE(device.shouldLock(day)) << type;
    }
}

// Without its week plan the device counts as outside at any hour. It asks for the lock unless it
// is locked already, and never asks to unlock.
TEST_F(TimeSwitchTest, MissingWeekPlanLocksAndNeverUnlocks) {
    device.weekPlanId = 99;
    for (const auto& now : {at(2024, 6, 3, 0, 0, 0), at(2024, 6, 3, 12, 0, 0), at(2024, 6, 8, 9, 0, 0)}) {
        for (int state : {TimeSwitchState::kUnlocked, TimeSwitchState::kLocked, TimeSwitchState::kUnknown}) {
            device.switchState = state;
            EXPECT_FALSE(device.shouldUnlock(now)) << state;
            EXPECT_EQ(device.shouldLock(now), state != TimeSwitchState::kLocked) << state;
        }
    }
}

TEST_F(TimeSwitchTest, DecisionsOnlyChangeTheSwitchState) {
    const auto inside = at(2024, 6, 3, 12, 0, 0);
    const auto outside = at(2024, 6, 3, 20, 0, 0);
    struct Case {
        int state;
        bool unlockInside, lockInside, unlockOutside, lockOutside;
    };
    // Unlocking needs a time inside the plan and a state of locked or unknown; locking needs a
    // time outside and a state of unlocked or unknown. An unrecognised state such as 7 triggers
    // neither.
    const Case cases[] = {
        {TimeSwitchState::kUnlocked, false, false, false, true},
        {TimeSwitchState::kLocked, true, false, false, false},
        {TimeSwitchState::kUnknown, true, false, false, true},
        {7, false, false, false, false},
    };
    for (const auto& c : cases) {
        device.switchState = c.state;
        EXPECT_EQ(device.shouldUnlock(inside), c.unlockInside) << c.state;
        EXPECT_EQ(device.shouldLock(inside), c.lockInside) << c.state;
        EXPECT_EQ(device.shouldUnlock(outside), c.unlockOutside) << c.state;
        EXPECT_EQ(device.shouldLock(outside), c.lockOutside) << c.state;
    }
}

// Calls without a time argument read the clock, so the test freezes it and steps it across the
// zone bounds: 07:59:59, then 08:00:00.
TEST_F(TimeSwitchTest, DefaultNowComesFromTheClock) {
    device.switchState = TimeSwitchState::kUnknown;
    Clock::freeze(at(2024, 6, 3, 7, 59, 59));
    EXPECT_TRUE(device.shouldLock());
    Clock::advance(seconds(1));
    EXPECT_TRUE(device.shouldUnlock());
    EXPECT_TRUE(device.isInsideZone(kWeek));
    EXPECT_FALSE(device.specialDayToday());
    EXPECT_FALSE(device.vacationActive());
    // 32401 seconds after 08:00:00, the first second past the inclusive end.
    Clock::advance(seconds(9 * 3600 + 1));
    EXPECT_FALSE(device.isInsideZone(kWeek)) << "17:00:01";
}

TEST(TimeSwitchState, ReloadAndTestIntervals) {
    struct Case {
        std::int64_t last, interval, now;
        bool due;
    };
    // Due once now - last reaches the interval: 1019 - 1000 is 19 and too early, 1020 gives 20. A
    // last time in the future also counts as due; otherwise nothing would happen until the clock
    // had caught up.
    const Case cases[] = {
        {0, 20, 1'700'000'000, true},   // never done
        {1000, 20, 1019, false},        {1000, 20, 1020, true},  {1000, 20, 1021, true},
        {1000, 5, 1000, false},         {1000, 0, 1000, true},
        {1000, 20, 999, true},          // the clock was set back
    };
    for (const auto& c : cases) {
        TimeSwitchState s;
        s.lastReload = c.last;
        s.reloadInterval = c.interval;
        s.lastTest = c.last;
        s.testInterval = c.interval;
        EXPECT_EQ(s.reloadDue(c.now), c.due) << c.last << " " << c.interval << " " << c.now;
        EXPECT_EQ(s.testDue(c.now), c.due) << c.last << " " << c.interval << " " << c.now;
    }
    TimeSwitchState s;
    s.testInterval = 5;
    s.lastTest = 500;
    // The default time is in whole seconds since 1970, so 504 is 4 seconds after the last test and
    // 505 is 5.
    Clock::freeze(Clock::time_point(seconds(504)));
    EXPECT_FALSE(s.testDue());
    Clock::advance(seconds(1));
    EXPECT_TRUE(s.testDue());
    // There is no fixture here to undo the freeze.
    Clock::reset();
}

TEST(TimeSwitchState, TakesPartWhenSwitchedOnAndOfASwitchableType) {
    const int switchable[] = {2, 3, 4, 5, 12, 13, 14, 16, 18, 19, 27, 28, 32, 33, 34, 54};
    TimeSwitchState s;
    s.flags = 1;
    // Goes through the types 0 to 99, so a type wrongly added to the accepted set fails as well as
    // one missing from it.
    for (int type = 0; type < 100; ++type) {
        s.deviceType = type;
        const bool expected = std::find(std::begin(switchable), std::end(switchable), type) != std::end(switchable);
        EXPECT_EQ(s.takesPart(), expected) << type;
    }
    s.deviceType = 2;
    // Every bit but the lowest is set: bit 0 alone switches the device on, and the other bits
    // neither help nor, as 0x03 shows, get in the way.
    s.flags = 0xFE;
    EXPECT_FALSE(s.takesPart());
    s.flags = 0x03;
    EXPECT_TRUE(s.takesPart());
    EXPECT_EQ(TimeSwitchState{}.switchState, TimeSwitchState::kUnknown);
}

// Dates are stored as UTC instants and compared as local calendar days.
class LocalZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copies the text, because the pointer from getenv may become invalid once setenv changes
        // the variable.
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        // A POSIX rule: one hour ahead of UTC in winter (the sign is reversed), with summer time
        // from the last Sunday of March to the last Sunday of October. It needs no zone database
        // on the machine.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> saved_;
};

TEST_F(LocalZoneTest, StoredDatesAreReadAsLocalCalendarDays) {
    // Taking off the remainder of 86400000 rounds down to a whole UTC day, here day 20081 since
    // 1970.
    constexpr std::int64_t kUtcMidnight20241224 = 1735000000000 - 1735000000000 % 86400000;  // 2024-12-24 00:00Z
    ASSERT_EQ(civilFromDays(kUtcMidnight20241224 / 86400000), (CivilDate{2024, 12, 24}));
    const std::int64_t localMidnight = kUtcMidnight20241224 - 3600 * 1000;  // 2024-12-23 23:00Z
    EXPECT_EQ(localDateOfMillis(localMidnight), (CivilDate{2024, 12, 24}));
    EXPECT_EQ(localDateOfMillis(kUtcMidnight20241224), (CivilDate{2024, 12, 24}));
    EXPECT_EQ(localDateOfMillis(localMidnight - 1), (CivilDate{2024, 12, 23}));

    PlanMaps plans;
    plans.holydays[1] = holyday(1, 1, Holyday::kOnce, localMidnight);
    TimeSwitchState s;
    s.plans = &plans;
    s.holydayIds = {1};
    // 00:30 local on 24 December is still 23 December in UTC.
    EXPECT_TRUE(s.specialDayToday(at(2024, 12, 24, 0, 30, 0)));
    // 23:30 local is 22:30 UTC, the same UTC day as the stored 23:00 UTC. Comparing UTC dates
    // would wrongly match here.
    EXPECT_FALSE(s.specialDayToday(at(2024, 12, 23, 23, 30, 0)));

    // Summer time: 13:00 local in July is 11:00 UTC; zones use local seconds of the day.
    plans.dayPlans[1] = dayPlan(1, {{hms(13, 0, 0), hms(13, 0, 0)}});
    plans.weekPlans[1] = weekPlan(1, 1);
    EXPECT_TRUE(s.isInsideZone(1, at(2024, 7, 10, 13, 0, 0)));
    EXPECT_EQ(Clock::clock::to_time_t(at(2024, 7, 10, 13, 0, 0)) % 86400, hms(11, 0, 0));
}

TEST(Calendar, ExtremeStoredDatesStayOrdered) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const auto late = localDateOfMillis(kMax);
    const auto early = localDateOfMillis(kMin);
    // Both results are optional and are dereferenced below. The range of 64-bit milliseconds
    // reaches about 292 million years either way, which still fits the year.
    ASSERT_TRUE(late && early);
    EXPECT_GT(late->year, 100'000'000);
    EXPECT_LT(early->year, -100'000'000);
    // Both values belong to the last second of 1969. Dividing towards zero would put -1 into
    // second 0, which in a UTC zone is already the next day.
    EXPECT_EQ(localDateOfMillis(-1), localDateOfMillis(-1000)) << "before 1970 rounds towards the past";

    PlanMaps plans;
    plans.vacations[1] = vacation(1, kMin, kMax);
    plans.vacations[2] = vacation(2, kMax, kMin);
    TimeSwitchState s;
    s.plans = &plans;
    // Week plan 1 is not in the maps; whether a vacation is active depends on its dates alone.
    s.vacations = {{1, 1}};
    EXPECT_TRUE(s.vacationActive(at(2024, 1, 1, 12)));
    // With the bounds swapped no day can be both after the start and before the end, so the
    // vacation is never active.
    s.vacations = {{2, 1}};
    EXPECT_FALSE(s.vacationActive(at(2024, 1, 1, 12))) << "end before start";
}

}  // namespace
}  // namespace quelnet
