/*
 * Decides from the stored plans whether a door should be locked or unlocked at a given moment. A
 * time point becomes local time, then a date, a day index and a second of the day; the date
 * selects special day, vacation or normal week, and PlanMaps follows week plan to day plan to
 * zones. Missing plans count as outside at each step. Nothing here updates switchState or the
 * reload and test times, so callers must record what they did.
 */
#include "timeswitch/plan_model.h"

#include <algorithm>

#include "timeswitch/easter.h"

namespace quelnet {
namespace {

int secondOfDay(const std::tm& local) { return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec; }

// Monday = 0 .. Sunday = 6.
int dayIndex(const std::tm& local) { return (local.tm_wday + 6) % 7; }

template <class T>
const T* find(const PlanMap<T>& map, int id) {
    // The result points into the map, so it must not be kept across a clear() or reload of the
    // plans.
    const auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

// Device type numbers whose devices have a time-switch command.
constexpr int kSwitchableTypes[] = {2, 3, 4, 5, 12, 13, 14, 16, 18, 19, 27, 28, 32, 33, 34, 54};

}  // namespace

bool DayPlan::isInside(int s) const {
    // Both ends count: a zone from 28800 to 61200 still includes second 61200. A zone left at its
    // default of -1 to -1 contains no second of a day.
    return std::any_of(zones.begin(), zones.end(), [s](const TimeZone& z) { return z.start <= s && s <= z.end; });
}

bool WeekPlan::setDayPlan(int dayIndex, int dayPlanId) {
    if (dayIndex < 0 || dayIndex >= kDayCount) return false;
    dayPlanIds[static_cast<std::size_t>(dayIndex)] = dayPlanId;
    return true;
}

int WeekPlan::dayPlanFor(int dayIndex) const {
    if (dayIndex < 0 || dayIndex >= kDayCount) return kNoDayPlan;
    return dayPlanIds[static_cast<std::size_t>(dayIndex)];
}

bool Holyday::matches(const CivilDate& today) const {
    switch (kind) {
        case kYearly: {
            const auto d = localDateOfMillis(date);
            // The stored year is ignored. A date of 29 February therefore matches in leap years
            // only.
            return d && d->day == today.day && d->month == today.month;
        }
        case kOnce: {
            const auto d = localDateOfMillis(date);
            return d && *d == today;
        }
        case kMovableFeast: {
            const auto offset = movableFeastOffset(feastCode);
            // In 2024 Easter Sunday is 31 March, so code 5 (offset 1) matches 1 April. An unknown
            // code never matches.
            return offset && addDays(easterSunday(today.year), *offset) == today;
        }
        default:
            return false;
    }
}

bool Vacation::contains(const CivilDate& today) const {
    const auto first = localDateOfMillis(start);
    const auto last = localDateOfMillis(end);
    // Compares whole days, so the time of day in start and end has no effect. If end lies before
    // start, no day matches.
    return first && last && first->number() <= today.number() && today.number() <= last->number();
}

std::size_t PlanKeyHash::operator()(int key) const noexcept {
    const std::int64_t k = key;
    // Computes 16807 * key modulo 2147483647 in split form. The result can be negative, as for key
    // 127773, which gives -2836; adding the modulus brings it back into range before the unsigned
    // cast.
    std::int64_t h = 16807 * (k % 127773) - 2836 * (k / 127773);
    if (h < 0) h += 2147483647;
    return static_cast<std::size_t>(h);
}

void PlanMaps::clear() {
    dayPlans.clear();
    weekPlans.clear();
    holydays.clear();
    vacations.clear();
}

const DayPlan* PlanMaps::dayPlan(int id) const { return find(dayPlans, id); }
const WeekPlan* PlanMaps::weekPlan(int id) const { return find(weekPlans, id); }
const Holyday* PlanMaps::holyday(int id) const { return find(holydays, id); }
const Vacation* PlanMaps::vacation(int id) const { return find(vacations, id); }

bool PlanMaps::isInside(int weekPlanId, int dayIndex, int secondOfDay) const {
    const WeekPlan* week = weekPlan(weekPlanId);
    if (week == nullptr) return false;
    const DayPlan* day = dayPlan(week->dayPlanFor(dayIndex));
    return day != nullptr && day->isInside(secondOfDay);
}

bool intervalElapsed(std::int64_t now, std::int64_t last, std::int64_t interval) {
    // A clock set back counts as elapsed; otherwise nothing would be due until it had caught up
    // with last.
    return now < last || now - last >= interval;
}

void TimeSwitchState::addHolyday(int id) {
    if (id > 0) holydayIds.push_back(id);
}

bool TimeSwitchState::takesPart() const {
    return switchOn() && std::find(std::begin(kSwitchableTypes), std::end(kSwitchableTypes), deviceType) !=
                             std::end(kSwitchableTypes);
}

bool TimeSwitchState::isInsideZone(int weekPlan, Clock::time_point now) const {
    if (plans == nullptr) return false;
    const std::tm local = Clock::local(now);
    return plans->isInside(weekPlan, dayIndex(local), secondOfDay(local));
}

const Holyday* TimeSwitchState::specialDayOn(const CivilDate& today) const {
    if (plans == nullptr) return nullptr;
    for (const int id : holydayIds) {
        const Holyday* h = plans->holyday(id);
        // List order decides when several special days fall on the same date, and ids without a
        // plan entry are passed over.
        if (h != nullptr && h->matches(today)) return h;
    }
    return nullptr;
}

const DeviceVacation* TimeSwitchState::vacationOn(const CivilDate& today) const {
    if (plans == nullptr) return nullptr;
    for (const DeviceVacation& v : vacations) {
        const Vacation* vacation = plans->vacation(v.vacationId);
        if (vacation != nullptr && vacation->contains(today)) return &v;
    }
    return nullptr;
}

const Holyday* TimeSwitchState::specialDay(Clock::time_point now) const {
    return specialDayOn(dateOf(Clock::local(now)));
}

const DeviceVacation* TimeSwitchState::activeVacation(Clock::time_point now) const {
    return vacationOn(dateOf(Clock::local(now)));
}

bool TimeSwitchState::planInsideAt(const std::tm& local) const {
    if (plans == nullptr) return false;
    const CivilDate today = dateOf(local);
    const int s = secondOfDay(local);
    // A special-day type outside 1..7 names no day index of the week plan:
    // its day has no plan and the door stays locked.
    if (const Holyday* h = specialDayOn(today)) {
        // Types 1 to 7 map to indexes 7 to 13, behind the week days 0 to 6. Index -1 makes
        // dayPlanFor() return kNoDayPlan.
        const int index = (h->type >= 1 && h->type < WeekPlan::kDayCount - 6) ? 6 + h->type : -1;
        return plans->isInside(weekPlanId, index, s);
    }
    // Reached only when no special day matches, so a special day wins over a vacation. The
    // vacation replaces the week plan but keeps the normal week day.
    if (const DeviceVacation* v = vacationOn(today)) return plans->isInside(v->weekPlanId, dayIndex(local), s);
    return plans->isInside(weekPlanId, dayIndex(local), s);
}

bool TimeSwitchState::planInside(Clock::time_point now) const { return planInsideAt(Clock::local(now)); }

bool TimeSwitchState::shouldUnlock(Clock::time_point now) const {
    // kUnknown passes here and in shouldLock(), so in that state exactly one of the two is true
    // for a given moment and the door gets a definite command.
    if (switchState != kLocked && switchState != kUnknown) return false;
    return planInsideAt(Clock::local(now));
}

bool TimeSwitchState::shouldLock(Clock::time_point now) const {
    if (switchState != kUnlocked && switchState != kUnknown) return false;
    return !planInsideAt(Clock::local(now));
}

}  // namespace quelnet
