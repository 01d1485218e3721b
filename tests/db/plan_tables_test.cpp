// Plan tables over the real driver: all plans into the plan maps, a reload
// that fails half-way, a device's plan assignment and its summer-time texts.
#include <gtest/gtest.h>

#include "tests/db/tables_fixture.h"

namespace quelnet {
namespace {

// Seeds the plan tables of a live database through the database handle and checks what the db
// object reads back from them. One path goes through loadPlans into a PlanMaps that the caller
// owns and passes in again for each reload, so a test can tell replaced, kept and doubled entries
// apart. The other path fills a single device's state, its holiday, vacation and week plan ids or
// its summer-time texts, from rows found by device address. The last test needs no database and
// checks the date text that the summer-time reading delivers.
class PlanTables : public test::TablesTest {
protected:
    void fillPlans() {
        database->exec("INSERT INTO dayplans (Id, Name, Description) VALUES (1, 'n1', 'Werktag'), (2, 'n2', 'Zu')");
        database->exec("INSERT INTO zoneplans VALUES (7, 28800, 43200, 'Vormittag'), (8, 46800, 61200, 'Nachmittag'), "
                       "(9, 0, 100, 'fremd')");
        // Zone 8 is linked before zone 7, so an order by insertion would show up in the test. The
        // link (3, 9) names a day plan without a row in dayplans. It must not create one, so the
        // map still has two entries.
        database->exec("INSERT INTO dayzone VALUES (1, 8), (1, 7), (3, 9)");
        database->exec("INSERT INTO weekplans VALUES (10, 0, 1, 'Buero'), (10, 6, 2, 'Buero'), (10, 7, 2, 'Buero'), "
                       "(10, 20, 1, 'Buero'), (11, 3, 2, 'Lager')");
        // The movable feast has date 0 and is described by its last column instead, which comes
        // back as feastCode 6.
        database->exec("INSERT INTO holidayplans VALUES (4, 1262304000000, 'Neujahr', 1, 0, 0), "
                       "(5, 0, 'Himmelfahrt', 2, 2, 6)");
        database->exec("INSERT INTO vacationlist (Id, Name, Description, StartDate, EndDate) "
                       "VALUES (3, 'v', 'Sommer', 1719792000000, 1722384000000)");
    }
};

TEST_F(PlanTables, LoadsAllPlansIntoTheirMaps) {
    fillPlans();
    PlanMaps plans;
    ASSERT_TRUE(db->loadPlans(plans)) << output->text();

    ASSERT_EQ(plans.dayPlans.size(), 2u);
    const DayPlan* day = plans.dayPlan(1);
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(day->description, "Werktag");
    ASSERT_EQ(day->zones.size(), 2u);  // in order of zone id
    EXPECT_EQ(day->zones[0].id, 7);
    EXPECT_EQ(day->zones[0].start, 28800);
    EXPECT_EQ(day->zones[0].end, 43200);
    EXPECT_EQ(day->zones[1].description, "Nachmittag");
    // Day plan 2 has no row in dayzone and must still be loaded, with an empty zone list.
    ASSERT_NE(plans.dayPlan(2), nullptr);
    EXPECT_TRUE(plans.dayPlan(2)->zones.empty());

    // Rows of one WeekId fill one plan; WeekDay 20 is skipped.
    ASSERT_EQ(plans.weekPlans.size(), 2u);
    const WeekPlan* week = plans.weekPlan(10);
    ASSERT_NE(week, nullptr);
    EXPECT_EQ(week->description, "Buero");
    EXPECT_EQ(week->dayPlanFor(0), 1);
    EXPECT_EQ(week->dayPlanFor(6), 2);
    // Weekday 7 is a valid index besides 0 to 6, so the plan needs at least eight slots.
    EXPECT_EQ(week->dayPlanFor(7), 2);
    // A weekday without a row reads as kNoDayPlan, not as a plan id.
    EXPECT_EQ(week->dayPlanFor(1), WeekPlan::kNoDayPlan);
    EXPECT_EQ(plans.weekPlan(11)->dayPlanFor(3), 2);

    const Holyday* newYear = plans.holyday(4);
    ASSERT_NE(newYear, nullptr);
    EXPECT_EQ(newYear->date, 1262304000000LL);
    EXPECT_EQ(newYear->description, "Neujahr");
    EXPECT_EQ(newYear->type, 1);
    EXPECT_EQ(newYear->kind, Holyday::kYearly);
    EXPECT_EQ(plans.holyday(5)->kind, Holyday::kMovableFeast);
    EXPECT_EQ(plans.holyday(5)->feastCode, 6);

    const Vacation* summer = plans.vacation(3);
    ASSERT_NE(summer, nullptr);
    EXPECT_EQ(summer->description, "Sommer");
    EXPECT_EQ(summer->start, 1719792000000LL);
    EXPECT_EQ(summer->end, 1722384000000LL);
}

TEST_F(PlanTables, ReloadReplacesEveryMapAsAWhole) {
    fillPlans();
    PlanMaps plans;
    ASSERT_TRUE(db->loadPlans(plans));
    database->exec("DELETE FROM weekplans WHERE WeekId = 11");
    // Week plan 10 still refers to day plan 2 after this. The reload must succeed all the same and
    // does not depend on the reference being resolvable.
    database->exec("DELETE FROM dayplans WHERE Id = 2");
    ASSERT_TRUE(db->loadPlans(plans));
    EXPECT_EQ(plans.weekPlan(11), nullptr);
    EXPECT_EQ(plans.dayPlan(2), nullptr);
    EXPECT_EQ(plans.dayPlan(1)->zones.size(), 2u);  // not doubled by the reload
}

// A query that fails in the middle of a reload (here: one table missing for a
// while) keeps every plan of the last good reload.
TEST_F(PlanTables, FailingReloadKeepsThePreviousPlans) {
    fillPlans();
    PlanMaps plans;
    ASSERT_TRUE(db->loadPlans(plans));
    // These two changes make the tables differ from the maps in memory. If a failing reload
    // replaced even one of the maps, week plan 10 would vanish or day plan 20 would appear.
    database->exec("DELETE FROM weekplans");
    database->exec("INSERT INTO dayplans (Id, Description) VALUES (20, 'neu')");

    // Each table in turn makes a different query of the reload fail, so the plans must survive
    // whichever query breaks.
    for (const char* table : {"holidayplans", "zoneplans", "weekplans"}) {
        SCOPED_TRACE(table);
        database->exec(std::string("RENAME TABLE ") + table + " TO away");
        // EXPECT instead of ASSERT lets the test go on to the line that renames the table back.
        // Without that, the next round and the final reload would miss a table.
        EXPECT_FALSE(db->loadPlans(plans));
        database->exec(std::string("RENAME TABLE away TO ") + table);
        EXPECT_NE(plans.weekPlan(10), nullptr);
        EXPECT_EQ(plans.dayPlan(20), nullptr);
        EXPECT_EQ(plans.dayPlan(1)->zones.size(), 2u);
        EXPECT_NE(plans.holyday(4), nullptr);
        EXPECT_NE(plans.vacation(3), nullptr);
    }
    EXPECT_TRUE(output->contains("die bisherigen Pläne bleiben")) << output->text();

    // With all tables back, the same PlanMaps takes over the changes held back so far, so a failed
    // reload does not block a later one.
    ASSERT_TRUE(db->loadPlans(plans));
    EXPECT_EQ(plans.weekPlan(10), nullptr);
    EXPECT_NE(plans.dayPlan(20), nullptr);
}

TEST_F(PlanTables, DevicePlanAssignment) {
    // K412 covers the four cases 'T', 'F', empty and NULL. Only 'F' gives flags 0; empty and NULL
    // count like 'T' and give 1.
    database->exec("INSERT INTO parameter (Adresse, N412, K412) VALUES (5, 10, 'T'), (6, 11, 'F'), (7, 12, ''), "
                   "(8, 13, NULL)");
    // The second column sets the order: entry 1 holds id 4 and entry 2 holds id 9, so device 5
    // gets 4, 9 although 9 was inserted first. The row of device 6 must not appear in that list.
    database->exec("INSERT INTO feiertage VALUES (5, 2, 9), (5, 1, 4), (5, 3, 0), (6, 1, 5)");
    database->exec("INSERT INTO vacation VALUES (5, 8, 11), (5, 3, 10), (6, 1, 12)");

    struct Case {
        int address;
        int weekPlan;
        std::uint8_t flags;
    };
    for (const Case& c : {Case{5, 10, 1}, Case{6, 11, 0}, Case{7, 12, 1}, Case{8, 13, 1}}) {
        SCOPED_TRACE(c.address);
        TimeSwitchState state;
        // The address is the input of loadDevicePlans and selects the rows, so it is set before
        // the call.
        state.address = c.address;
        db->loadDevicePlans(state);
        EXPECT_EQ(state.weekPlanId, c.weekPlan);
        EXPECT_EQ(state.flags, c.flags);
    }

    TimeSwitchState state;
    state.address = 5;
    // The 77 values are leftovers of an earlier load. They must be gone afterwards, which shows
    // that both lists are replaced and not appended to.
    state.holydayIds = {77};
    state.vacations = {{77, 77}};
    db->loadDevicePlans(state);
    EXPECT_EQ(state.holydayIds, (std::vector<int>{4, 9}));  // by Feiertag; id 0 left out
    ASSERT_EQ(state.vacations.size(), 2u);
    EXPECT_EQ(state.vacations[0].vacationId, 3);
    EXPECT_EQ(state.vacations[0].weekPlanId, 10);
    EXPECT_EQ(state.vacations[1].vacationId, 8);
    EXPECT_EQ(state.vacations[1].weekPlanId, 11);
}

TEST_F(PlanTables, SummerTimeSettings) {
    // 2026-03-29 and 2026-10-25, 00:00 UTC.
    database->exec("INSERT INTO zeit VALUES (5, 'T', 1774742400000, 1792886400000), (6, 't', 0, 0)");
    bool use = false;
    std::string start, end;
    // The address text holds the address minus one as two hex bytes, so 00 04 finds the row of
    // address 5.
    db->readDstSettings(" 00 04", use, start, end);
    EXPECT_TRUE(use);
    EXPECT_EQ(start, " 29 03");
    EXPECT_EQ(end, " 25 10");

    auto door = device(6, " 04");
    // Preset to true so that the false expected below can only come from the row. Its lower-case
    // 't' does not count as 'T'.
    door->dstInUse = true;
    db->readDstSettings(*door);
    EXPECT_FALSE(door->dstInUse);
    EXPECT_EQ(door->dstStart, " 00 00");
    EXPECT_EQ(door->dstEnd, " 00 00");

    // No row: the device keeps what it had.
    auto other = device(9, " 04");
    other->dstStart = " 01 04";
    db->readDstSettings(*other);
    EXPECT_TRUE(other->dstInUse);
    EXPECT_EQ(other->dstStart, " 01 04");
}

TEST(PlanTablesText, FormatDayMonth) {
    EXPECT_EQ(CQorDb::formatDayMonth(0), " 00 00");
    EXPECT_EQ(CQorDb::formatDayMonth(1262304000000LL), " 01 01");  // 2010-01-01 00:00 UTC
    // The day is taken in UTC. In a time zone one hour ahead this moment would already be 1
    // January, so a conversion by local time would fail here.
    EXPECT_EQ(CQorDb::formatDayMonth(1262303999000LL), " 31 12");  // one second earlier
}

}  // namespace
}  // namespace quelnet
