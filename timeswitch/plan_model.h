#pragma once
// The time switch's plans and the decisions taken from them.
//
// Day plans are lists of time zones; a week plan picks a day plan for each
// week day (0..6, Monday..Sunday) and for each special-day type t (6 + t).
// Special days and vacations override the week plan for a whole calendar
// day. The gateway keeps all plans in one PlanMaps, refilled as a whole by the
// plan reload; each device record carries a TimeSwitchState that names its
// week plan, special days and vacations.
//
// Everything here is pure: "now" is a parameter (the system clock through
// quelnet::Clock by default) and dates are evaluated in local time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "timeswitch/calendar.h"

namespace quelnet {

struct TimeZone {
    int id = 0;
    int start = -1;  // seconds after midnight
    int end = -1;    // seconds after midnight, inclusive
    std::string description;
};

struct DayPlan {
    int id = 0;
    std::string description;
    std::vector<TimeZone> zones;  // in order of zone id

    // Whether the second of the day s lies in one of the zones (start <= s <= end).
    bool isInside(int secondOfDay) const;
};

struct WeekPlan {
    static constexpr int kDayCount = 14;     // day indexes 0..13
    static constexpr int kNoDayPlan = -1;    // an entry no row has filled

    int id = 0;
    std::string description;
    std::array<int, kDayCount> dayPlanIds;

    WeekPlan() { dayPlanIds.fill(kNoDayPlan); }

    // Loader: sets the day plan of one day index; false (and nothing set)
    // for an index outside 0..13.
    bool setDayPlan(int dayIndex, int dayPlanId);
    // The day plan id of a day index, kNoDayPlan outside 0..13 or when unset.
    int dayPlanFor(int dayIndex) const;
};

// A special day. Kinds: 0 every year on the date's day and month; 1 once, on
// the date; 2 a movable feast (Easter Sunday of the current year plus the
// offset of the feast code, see easter.h).
struct Holyday {
    enum Kind : int { kYearly = 0, kOnce = 1, kMovableFeast = 2 };

    int id = 0;
    int type = 0;            // day index offset in the week plan: plan index 6 + type
    std::int64_t date = 0;   // milliseconds since 1970-01-01 00:00 UTC
    int kind = kYearly;
    int feastCode = 0;
    std::string description;

    bool matches(const CivilDate& today) const;
};

struct Vacation {
    int id = 0;
    std::int64_t start = 0;  // milliseconds since 1970-01-01 00:00 UTC
    std::int64_t end = 0;
    std::string description;

    // Whether today lies between the local calendar days of start and end, both included.
    bool contains(const CivilDate& today) const;
};

// Hash of the plan maps' integer keys (the Park-Miller step).
struct PlanKeyHash {
    std::size_t operator()(int key) const noexcept;
};

template <class T>
using PlanMap = std::unordered_map<int, T, PlanKeyHash>;

// All plans of the gateway, keyed by id.
struct PlanMaps {
    PlanMap<DayPlan> dayPlans;
    PlanMap<WeekPlan> weekPlans;
    PlanMap<Holyday> holydays;
    PlanMap<Vacation> vacations;

    void clear();

    // nullptr when the id is not in its map.
    const DayPlan* dayPlan(int id) const;
    const WeekPlan* weekPlan(int id) const;
    const Holyday* holyday(int id) const;
    const Vacation* vacation(int id) const;

    // Whether the day plan that week plan weekPlanId uses for dayIndex has a
    // zone containing secondOfDay; false when either plan is missing.
    bool isInside(int weekPlanId, int dayIndex, int secondOfDay) const;
};

// true when interval seconds have passed since last, or the clock stands before last.
bool intervalElapsed(std::int64_t now, std::int64_t last, std::int64_t interval);

// A device's vacation and the week plan that governs it during that vacation.
struct DeviceVacation {
    int vacationId = 0;
    int weekPlanId = 0;
};

// The time-switch part of a device record.
struct TimeSwitchState {
    enum Switch : int { kUnlocked = 0, kLocked = 1, kUnknown = 2 };

    int weekPlanId = 0;                  // device parameter N412
    int address = 0;                     // device address number
    int switchState = kUnknown;          // what the time switch last did
    std::int64_t reloadInterval = 0;     // seconds (TimerswitchLoadTime)
    std::int64_t lastReload = 0;         // seconds clock
    std::int64_t testInterval = 0;       // seconds (TimerswitchTestTime)
    std::int64_t lastTest = 0;           // seconds clock
    std::uint8_t flags = 0;              // device parameter K412; bit 0: time switch on
    const PlanMaps* plans = nullptr;     // the gateway's plans, not owned
    std::vector<int> holydayIds;         // the device's special days, in table order
    std::vector<DeviceVacation> vacations;
    int deviceType = 0;                  // device type number of the registry

    // Loader: appends a special-day id; ids <= 0 are left out.
    void addHolyday(int id);

    bool switchOn() const { return (flags & 1) != 0; }
    // Switched on and of a device type that has a time-switch command.
    bool takesPart() const;

    // Whether now lies in a zone of today's day plan of the week plan.
    bool isInsideZone(int weekPlan, Clock::time_point now = Clock::now()) const;
    // The first of the device's special days that matches today, or nullptr.
    const Holyday* specialDay(Clock::time_point now = Clock::now()) const;
    bool specialDayToday(Clock::time_point now = Clock::now()) const { return specialDay(now) != nullptr; }
    // The first of the device's vacations that contains today, or nullptr.
    const DeviceVacation* activeVacation(Clock::time_point now = Clock::now()) const;
    bool vacationActive(Clock::time_point now = Clock::now()) const { return activeVacation(now) != nullptr; }

    // Whether the governing plan is inside a zone now: today's special day
    // (its plan 6 + type of the device's week plan), else the first active
    // vacation's week plan, else the device's week plan. A plan that cannot
    // be found is never inside, so its door stays locked.
    bool planInside(Clock::time_point now = Clock::now()) const;

    // Unlock when locked or unknown and the plan is inside; lock when
    // unlocked or unknown and the plan is outside.
    bool shouldUnlock(Clock::time_point now = Clock::now()) const;
    bool shouldLock(Clock::time_point now = Clock::now()) const;

    bool reloadDue(std::int64_t nowSeconds = Clock::seconds()) const {
        return intervalElapsed(nowSeconds, lastReload, reloadInterval);
    }
    bool testDue(std::int64_t nowSeconds = Clock::seconds()) const {
        return intervalElapsed(nowSeconds, lastTest, testInterval);
    }

private:
    const Holyday* specialDayOn(const CivilDate& today) const;
    const DeviceVacation* vacationOn(const CivilDate& today) const;
    bool planInsideAt(const std::tm& local) const;
};

}  // namespace quelnet
