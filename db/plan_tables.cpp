// Plan tables: day plans with their time zones, week plans, special days and
// vacations for the time switch, a device's plan assignment, and a device's
// summer-time settings for the date/time telegram.
//
// A plan reload fills new maps and hands them over only when every query
// succeeded: a failing SELECT in the middle keeps the plans of the last good
// reload instead of leaving some maps half filled.
#include <cstdio>
#include <ctime>

#include "base/messages.h"
#include "db/db_log.h"
#include "db/qor_db.h"
#include "device/door_info.h"

namespace quelnet {

namespace {
constexpr const char* kPlanReloadFailed = "Schaltuhrpläne nicht geladen: die bisherigen Pläne bleiben.";
// The loaders read SELECT * results by column position, so the column order of these tables must
// not change. The ORDER BY on the plan id is what readGroupedRows relies on.
constexpr const char* kDayPlansSql = "SELECT * FROM Dayplans ORDER BY Id";
// The left join also returns a Dayzone row whose zone is missing from Zoneplans, with NULL in the
// zone columns.
constexpr const char* kTimeZonesSql =
    " SELECT Zoneplans.ID, Zoneplans.StartZone, Zoneplans.EndZone,\t\t\t\t\t\t Zoneplans.Description FROM Dayzone "
    "\t\t\t\t\t\t Left Join Zoneplans ON Dayzone.ZoneID = Zoneplans.id\t\t\t\t\t\t Where DayPlanId = %d Order by ID";
constexpr const char* kWeekPlansSql = "SELECT * FROM Weekplans  ORDER BY WeekId, WeekDay";
constexpr const char* kHolidayPlansSql = "SELECT * FROM Holidayplans  ORDER BY Id";
constexpr const char* kVacationsSql = "SELECT * FROM Vacationlist  ORDER BY Id";

// "HH LL" of an address text as the table's address number (value + 1); -1 when unreadable.
int tableAddressOf(const std::string& addressText) {
    unsigned high = 0;
    unsigned low = 0;
    // "01 0A" gives 1 * 256 + 10 + 1 = 267. Both bytes must be read, so "01" alone gives -1.
    if (std::sscanf(addressText.c_str(), " %2x %2x", &high, &low) != 2) return -1;
    return static_cast<int>(high * 256 + low) + 1;
}

// Rows of a plan table ordered by plan id: a new id starts a plan (id from
// column 1, description from `descriptionColumn`), and every row, the first
// included, is handed to `fill` with its plan.
template <typename Plan, typename Fill>
void readGroupedRows(SqlResult& r, PlanMap<Plan>& plans, int descriptionColumn, Fill fill) {
    // Needed because the first id may be 0, the start value of `previous`; without the flag that
    // plan would get no id and no description.
    bool first = true;
    int previous = 0;
    while (r.fetch()) {
        const int id = r.getInt(1);
        // Works only on rows sorted by id: an id that came back after another one would replace
        // its plan with an empty one and lose what `fill` had stored.
        if (first || id != previous) {
            Plan plan;
            plan.id = id;
            plan.description = r.getString(descriptionColumn);
            plans[id] = std::move(plan);
            previous = id;
            first = false;
        }
        fill(r, plans[id]);
    }
}
}  // namespace

bool CQorDb::loadPlans(PlanMaps& plans) {
    ScopedStatement statement(*this);
    if (!statement) {
        dblog::line(kPlanReloadFailed);
        return false;
    }
    PlanMaps fresh;
    // The four loaders use the same statement one after the other, and the first failure skips the
    // rest.
    const bool ok = loadWeekPlans(statement.get(), fresh.weekPlans) && loadDayPlans(statement.get(), fresh.dayPlans) &&
                    loadHolidayPlans(statement.get(), fresh.holydays) &&
                    loadVacations(statement.get(), fresh.vacations);
    if (!ok) {
        dblog::line(kPlanReloadFailed);
        return false;
    }
    plans = std::move(fresh);
    return true;
}

bool CQorDb::loadDayPlans(SQLHSTMT statement, PlanMap<DayPlan>& dayPlans) {
    SqlResult r = executeSelect(statement, kDayPlansSql);
    if (!r.valid()) return false;
    bool ok = true;
    // The call stands left of `&& ok`, so the zones of later day plans are still read after a
    // failure, while one failure keeps `ok` false to the end.
    readGroupedRows(r, dayPlans, 6, [&](SqlResult&, DayPlan& plan) { ok = loadTimeZones(plan.id, plan.zones) && ok; });
    return ok;
}

bool CQorDb::loadTimeZones(int dayPlanId, std::vector<TimeZone>& zones) {
    // Takes a statement of its own, because loadDayPlans is still fetching day plans from its
    // result while this runs.
    ScopedStatement statement(*this);
    SqlResult r = executeSelect(statement.get(), format(kTimeZonesSql, dayPlanId));
    if (!r.valid()) return false;
    while (r.fetch()) {
        TimeZone zone;
        zone.id = r.getInt(1);
        zone.start = r.getRowId(2);
        zone.end = r.getRowId(3);
        zone.description = r.getString(4);
        zones.push_back(std::move(zone));
    }
    return true;
}

bool CQorDb::loadWeekPlans(SQLHSTMT statement, PlanMap<WeekPlan>& weekPlans) {
    SqlResult r = executeSelect(statement, kWeekPlansSql);
    if (!r.valid()) return false;
    // Several rows build one week plan: rows with ids 5, 5 and 6 give two plans, and plan 5 gets
    // two setDayPlan calls. The description is that of the plan's first row.
    readGroupedRows(r, weekPlans, 4, [](SqlResult& row, WeekPlan& plan) {
        plan.setDayPlan(row.getInt(2), row.getInt(3));  // day indexes outside 0..13 are skipped
    });
    return true;
}

bool CQorDb::loadHolidayPlans(SQLHSTMT statement, PlanMap<Holyday>& holydays) {
    SqlResult r = executeSelect(statement, kHolidayPlansSql);
    if (!r.valid()) return false;
    // Should an id occur twice, the last row's values stay, but the description is still that of
    // the first row.
    readGroupedRows(r, holydays, 3, [](SqlResult& row, Holyday& day) {
        day.date = row.getInt64(2);
        day.type = row.getInt(4);
        day.kind = row.getInt(5);
        day.feastCode = row.getInt(6);
    });
    return true;
}

bool CQorDb::loadVacations(SQLHSTMT statement, PlanMap<Vacation>& vacations) {
    SqlResult r = executeSelect(statement, kVacationsSql);
    if (!r.valid()) return false;
    readGroupedRows(r, vacations, 4, [](SqlResult& row, Vacation& vacation) {
        vacation.start = row.getInt64(5);
        vacation.end = row.getInt64(6);
    });
    return true;
}

// Without a Parameter row, weekPlanId and flags keep the values they came with. The two lists are
// cleared before their queries, so with no rows they end up empty. Each block closes its statement
// before the next query starts.
void CQorDb::loadDevicePlans(TimeSwitchState& state) {
    {
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(statement.get(), format("SELECT N412,K412 FROM Parameter WHERE Adresse = %d ", state.address));
        if (r.fetch()) {
            state.weekPlanId = r.getInt(1);
            state.flags = r.getBool(2) ? 1 : 0;
        }
    }
    state.holydayIds.clear();
    {
        ScopedStatement statement(*this);
        // Sorted by Feiertag, so addHolyday receives the ids in that order on each load.
        SqlResult r = executeSelect(
            statement.get(),
            format("SELECT HolidayPlanId FROM Feiertage WHERE Adresse = %d ORDER BY Adresse, Feiertag", state.address));
        while (r.fetch()) state.addHolyday(r.getInt(1));
    }
    state.vacations.clear();
    {
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(statement.get(),
                                    format("SELECT Id, WeekId FROM Vacation WHERE Address = %d ORDER BY Address, Id", state.address));
        while (r.fetch()) state.vacations.push_back(DeviceVacation{r.getInt(1), r.getInt(2)});
    }
}

// An unreadable address or a missing Zeit row leaves all three outputs untouched, so the caller
// must set them to usable values beforehand.
void CQorDb::readDstSettings(const std::string& addressText, bool& useDst, std::string& start, std::string& end) {
    const int address = tableAddressOf(addressText);
    if (address < 0) return;
    ScopedStatement statement(*this);
    SqlResult r = executeSelect(statement.get(),
                                "SELECT useDST, startSummerTime, endSummertime FROM Zeit WHERE Adresse = " + std::to_string(address));
    if (!r.fetch()) return;
    // Just the exact text "T" switches summer time on; "t" or "1" switches it off.
    useDst = r.getString(1) == "T";
    start = formatDayMonth(static_cast<std::int64_t>(r.getDouble(2)));
    end = formatDayMonth(static_cast<std::int64_t>(r.getDouble(3)));
}

// Writes straight into the device's fields, which therefore keep their old settings when nothing
// is found.
void CQorDb::readDstSettings(CDoorInfo& device) {
    readDstSettings(device.addressText(), device.dstInUse, device.dstStart, device.dstEnd);
}

// Takes milliseconds since 1970 and gives day and month in decimal digits: 1711843200000 is 31
// March 2024, 00:00 UTC, and gives " 31 03". A value of 0 stands for no date.
std::string CQorDb::formatDayMonth(std::int64_t millis) {
    if (millis == 0) return " 00 00";
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    // Broken down as UTC, so the computer's time zone cannot move the date to a neighbouring day.
    // The call fails when the year does not fit, which is then shown like no date.
    if (gmtime_r(&seconds, &utc) == nullptr) return " 00 00";
    // tm_mon counts from 0, hence the + 1.
    return format(" %02d %02d", utc.tm_mday, utc.tm_mon + 1);
}

}  // namespace quelnet
