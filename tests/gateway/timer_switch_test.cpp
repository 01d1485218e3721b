// The time switch in the running engine over a real database, on a frozen
// clock: unlock and lock by plan, the test and reload intervals, the switch
// turned off, and a plan reload that fails half-way.
#include <gtest/gtest.h>

#include "base/messages.h"
#include "base/settings.h"
#include "platform/clock.h"
#include "tests/gateway/engine_fixture.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;
using test::eventually;

constexpr const char* kPlansLoaded = "Alle Schaltuhrpläne geladen.";

class TimerSwitch : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        setLanParam("TlgBlockDelay", "0");  // the send thread runs its rounds on a frozen clock
        setSetting("Quelnet", "TimerswitchTestTime", "1");
        setSetting("Quelnet", "Timerswitch", "1");
        // Week plan 10: every day day plan 1, one zone 08:00:00-17:00:00.
        database->exec("INSERT INTO dayplans (Id, Description) VALUES (1, 'Tag')");
        database->exec("INSERT INTO zoneplans VALUES (1, 28800, 61200, 'Arbeitszeit')");
        database->exec("INSERT INTO dayzone VALUES (1, 1)");
        for (int day = 0; day < 7; ++day)
            database->exec("INSERT INTO weekplans VALUES (10, " + std::to_string(day) + ", 1, 'Buero')");
    }
    void TearDown() override {
        EngineTest::TearDown();
        Clock::reset();
    }
    // A LAN device with week plan `weekPlan` and time-switch flag `k412`.
    void addPlannedDevice(int number, const std::string& gk, int weekPlan, const std::string& k412 = "T") {
        addLanDevice(number, gk);
        database->exec("UPDATE parameter SET N412 = " + std::to_string(weekPlan) + ", K412 = '" + k412 +
                       "' WHERE Adresse = " + std::to_string(number));
    }
    // History rows the time switch wrote for the device: " 04 00" unlock, " 08 00" lock.
    long switched(int number, const char* command) {
        return database->count("historie WHERE Adresse = " + std::to_string(number) + " AND Command = '" + command +
                               "' AND AlertSource = 256");
    }
    // Queued command rows with the data text ("00 0A" unlock, "00 0B" lock).
    long queued(const char* data) { return database->count(std::string("send WHERE Telegramm LIKE '% 56 % ") + data + "'"); }
    static Clock::time_point at(int hour, int minute, int second) { return makeLocalTime(2026, 3, 10, hour, minute, second); }
    // Lets the send thread run a few whole rounds (each steps the time switch once).
    void settle() { EXPECT_TRUE(waitForRounds()) << "the send thread runs no rounds"; }
};

TEST_F(TimerSwitch, UnlocksOnceFromEightAndLocksOnceAfterFive) {
    addPlannedDevice(6, " 04", 10);
    addPlannedDevice(7, " 04", 10, "F");  // switched off for the device
    addPlannedDevice(8, " 01", 10);       // a type without a time-switch command
    addPlannedDevice(9, " 04", 99);       // week plan missing: locked
    addPlannedDevice(10, " 02", 10);      // a door whose buttons are linked: unlock = link 3, lock = link 4
    database->exec("INSERT INTO doorpanel_param (Address, ButtonLinkA1, ButtonLinkA2, ButtonLinkA3, ButtonLinkA4) "
                   "VALUES (10, 1, 2, 3, 4)");
    Clock::freeze(at(8, 0, 0));
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(eventually([&] { return switched(6, " 04 00") == 1; }, 10s)) << output->text();
    ASSERT_TRUE(eventually([&] { return switched(9, " 08 00") == 1; }, 10s));
    EXPECT_TRUE(output->contains("An :00006 Entrigeln duch Schaltuhr."));
    EXPECT_TRUE(output->contains("An :00009 Verriegeln durch Schaltuhr."));
    EXPECT_EQ(database->scalar("SELECT Quser FROM historie WHERE AlertSource = 256 AND Adresse = 6"),
              "QUELNET(" + comm->db().computerName() + ")");

    for (auto t : {at(12, 0, 0), at(17, 0, 0)}) {  // still inside: nothing new
        Clock::freeze(t);
        settle();
    }
    EXPECT_EQ(switched(6, " 04 00"), 1);
    EXPECT_EQ(switched(6, " 08 00"), 0);

    Clock::freeze(at(17, 0, 1));
    ASSERT_TRUE(eventually([&] { return switched(6, " 08 00") == 1; }, 10s));
    Clock::freeze(at(18, 0, 0));
    settle();
    EXPECT_EQ(switched(6, " 04 00"), 1);
    EXPECT_EQ(switched(6, " 08 00"), 1);
    EXPECT_EQ(switched(9, " 04 00"), 0);
    EXPECT_EQ(switched(9, " 08 00"), 1);
    for (int number : {7, 8})
        EXPECT_EQ(database->count("historie WHERE AlertSource = 256 AND Adresse = " + std::to_string(number)), 0);
    // One unlock (device 6), two locks (devices 6 and 9) queued as command rows.
    EXPECT_EQ(queued("00 0A"), 1);
    EXPECT_EQ(queued("00 0B"), 2);
    // The linked door: its third button to unlock, its fourth to lock.
    EXPECT_EQ(switched(10, " 04 00"), 1);
    EXPECT_EQ(switched(10, " 08 00"), 1);
    EXPECT_EQ(database->count("send WHERE Telegramm LIKE ' 00 09 % 56 % 04 00'"), 1);
    EXPECT_EQ(database->count("send WHERE Telegramm LIKE ' 00 09 % 56 % 08 00'"), 1);
}

TEST_F(TimerSwitch, SwitchedOffLoadsTestsAndSendsNothing) {
    setSetting("Quelnet", "Timerswitch", "0");
    addPlannedDevice(6, " 04", 10);
    Clock::freeze(at(9, 0, 0));
    ASSERT_TRUE(connectGateway());
    EXPECT_TRUE(output->contains("Die Quelnet Schaltuhr ist Aus."));
    Clock::freeze(at(9, 0, 30));
    settle();
    EXPECT_FALSE(output->contains(kPlansLoaded));
    EXPECT_EQ(database->count("historie WHERE AlertSource = 256"), 0);
    EXPECT_EQ(database->count("send"), 0);
    EXPECT_EQ(lan->count(), 0u);
}

TEST_F(TimerSwitch, DeviceIsTestedAtMostOnceInItsTestInterval) {
    setSetting("Quelnet", "TimerswitchTestTime", "5");
    database->exec("UPDATE zoneplans SET EndZone = 28803");  // 08:00:00-08:00:03
    addPlannedDevice(6, " 04", 10);
    Clock::freeze(at(8, 0, 0));
    ASSERT_TRUE(connectGateway());
    EXPECT_TRUE(output->contains("Alle Gerätpläne werden je 5 Sekunden kontrolliert."));
    ASSERT_TRUE(eventually([&] { return switched(6, " 04 00") == 1; }, 10s));
    Clock::freeze(at(8, 0, 4));  // outside, but 4 s since the test
    settle();
    EXPECT_EQ(switched(6, " 08 00"), 0);
    Clock::freeze(at(8, 0, 5));
    EXPECT_TRUE(eventually([&] { return switched(6, " 08 00") == 1; }, 10s));
}

TEST_F(TimerSwitch, ClockSetBackReloadsAllPlans) {
    addPlannedDevice(6, " 04", 10);
    Clock::freeze(at(10, 0, 0));
    ASSERT_TRUE(connectGateway());
    EXPECT_TRUE(output->contains("Alle Schaltuhrpläne werden je 20 Sekunden geladen."));
    ASSERT_TRUE(eventually([&] { return output->countOf(kPlansLoaded) == 1; }, 10s));
    Clock::freeze(at(10, 0, 19));
    settle();
    EXPECT_EQ(output->countOf(kPlansLoaded), 1u);
    Clock::freeze(at(9, 59, 0));
    EXPECT_TRUE(eventually([&] { return output->countOf(kPlansLoaded) == 2; }, 10s));
}

// A reload that fails half-way keeps the plans of the last good one, so the
// open door is not locked by a missing week plan.
TEST_F(TimerSwitch, FailedReloadKeepsThePreviousPlans) {
    setSetting("Quelnet", "Plan2LoadInterval", "1");
    addPlannedDevice(6, " 04", 10);
    Clock::freeze(at(9, 0, 0));
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(eventually([&] { return switched(6, " 04 00") == 1; }, 10s));

    database->exec("RENAME TABLE weekplans TO weekplans_away");
    Clock::freeze(at(9, 0, 2));
    const bool failed = eventually([&] { return output->contains("die bisherigen Pläne bleiben"); }, 10s);
    Clock::freeze(at(9, 0, 4));
    settle();
    database->exec("RENAME TABLE weekplans_away TO weekplans");
    EXPECT_TRUE(failed) << output->text();
    EXPECT_EQ(switched(6, " 08 00"), 0);

    // Plans changed in the tables arrive with the next good reload.
    database->exec("UPDATE zoneplans SET StartZone = 36000");  // from 10:00
    Clock::freeze(at(9, 0, 6));
    EXPECT_TRUE(eventually([&] { return switched(6, " 08 00") == 1; }, 10s));
}

// A device that a queue row adds after the start keeps the intervals of the
// devices of the list: its plan assignment is read again only when its reload
// interval has passed, not on every round of the send thread.
TEST_F(TimerSwitch, LateAddedDeviceLoadsItsPlansOncePerReloadInterval) {
    setSetting("Quelnet", "TimerswitchLoadTime", "20");
    addPlannedDevice(6, " 04", 10);
    Clock::freeze(at(9, 0, 0));
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(eventually([&] { return switched(6, " 04 00") == 1; }, 10s)) << output->text();

    // Device 11 is registered after the start; a row for it adds it to the table.
    addPlannedDevice(11, " 04", 10);
    queue(" 00 0A 00 56 04 01");
    ASSERT_TRUE(eventually([&] { return switched(11, " 04 00") == 1; }, 10s)) << output->text();
    // Its assignment changes in the table to a missing week plan, which would lock it.
    database->exec("UPDATE parameter SET N412 = 99 WHERE Adresse = 11");
    Clock::freeze(at(9, 0, 5));  // tests are due, the reload is not
    ASSERT_TRUE(waitForRounds(5));
    EXPECT_EQ(switched(11, " 08 00"), 0);

    Clock::freeze(at(9, 0, 20));  // the reload interval has passed
    EXPECT_TRUE(eventually([&] { return switched(11, " 08 00") == 1; }, 10s));
    ASSERT_TRUE(waitForRounds(5));
    EXPECT_EQ(switched(11, " 08 00"), 1);
    EXPECT_EQ(switched(6, " 08 00"), 0);
}

// An unlock that queued no command row is not recorded: no history row, no
// 9017 line, no switch state. The next test tries again, and the unlock is
// recorded once when its row could be written.
TEST_F(TimerSwitch, UnlockThatQueuedNothingIsTriedAgainAtTheNextTest) {
    struct Case {
        int number;
        const char* gk;
        const char* cause;  // the logged cause
        const char* breakSql;
        const char* mendSql;
    };
    const Case cases[] = {
        {10, " 02", "Entriegeln an :00010 nicht eingereiht (kein Eintrag in doorpanel_param).", nullptr,
         "INSERT INTO doorpanel_param (Address, ButtonLinkA1, ButtonLinkA2, ButtonLinkA3, ButtonLinkA4) VALUES (10, 1, 2, 3, 4)"},
        {6, " 04", "Entriegeln an :00006 nicht eingereiht (Befehl 00 0A nicht in send geschrieben).",
         "CREATE TRIGGER send_refused BEFORE INSERT ON send FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'",
         "DROP TRIGGER send_refused"},
    };
    for (const Case& c : cases) {
        addPlannedDevice(c.number, c.gk, 10);
        if (c.breakSql) database->exec(c.breakSql);
    }
    Clock::freeze(at(9, 0, 0));
    ASSERT_TRUE(connectGateway());
    for (const Case& c : cases)
        ASSERT_TRUE(eventually([&] { return output->countOf(c.cause) == 1; }, 10s)) << c.cause << output->text();
    Clock::freeze(at(9, 0, 2));
    for (const Case& c : cases)
        EXPECT_TRUE(eventually([&] { return output->countOf(c.cause) == 2; }, 10s)) << c.cause;
    ASSERT_TRUE(waitForRounds(5));
    for (const Case& c : cases) {
        EXPECT_EQ(database->count("historie WHERE Adresse = " + std::to_string(c.number)), 0) << c.cause;
        EXPECT_FALSE(output->contains(format("An :%05d Entrigeln duch Schaltuhr.", c.number))) << c.cause;
    }
    EXPECT_EQ(database->count("send WHERE Telegramm IS NOT NULL"), 0);

    for (const Case& c : cases) database->exec(c.mendSql);
    Clock::freeze(at(9, 0, 4));
    for (const Case& c : cases) {
        EXPECT_TRUE(eventually([&] { return switched(c.number, " 04 00") == 1; }, 10s)) << c.cause;
        EXPECT_TRUE(eventually([&] { return output->countOf(format("An :%05d Entrigeln duch Schaltuhr.", c.number)) == 1; }, 10s));
    }
    Clock::freeze(at(9, 0, 6));
    ASSERT_TRUE(waitForRounds(5));
    for (const Case& c : cases) {
        EXPECT_EQ(switched(c.number, " 04 00"), 1) << c.cause;
        EXPECT_EQ(output->countOf(c.cause), 2u) << c.cause;
    }
    EXPECT_EQ(database->count("send WHERE Telegramm LIKE ' 00 09 % 56 % 04 00'"), 1);
    EXPECT_EQ(queued("00 0A"), 1);
}

}  // namespace
}  // namespace quelnet
