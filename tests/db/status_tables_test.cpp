// Status and event tables over the real driver: status rows, alarms in
// `Historie`, the offline mark, the gateway's commands and the trimming of
// the log tables.
#include <gtest/gtest.h>

#include "base/messages.h"
#include "platform/clock.h"
#include "platform/metrics.h"
#include "telegram/eqor_telegram.h"
#include "telegram/qor_telegram.h"
#include "tests/db/tables_fixture.h"

namespace quelnet {
namespace {

using Row = std::vector<std::optional<std::string>>;

// A Qor status telegram of the device at address text " 00 04" (number 5).
QorTelegram status(const char* data, std::uint8_t fc = 1, std::uint8_t type = 'X') {
    QorTelegram t(format(" 00 04 %02X %02X 02", fc, type));
    t.setDataText(data);
    return t;
}

class StatusTables : public test::TablesTest {
protected:
    void SetUp() override {
        TablesTest::SetUp();
        Clock::freeze(makeLocalTime(2026, 3, 14, 9, 26, 53));
    }
    // Open alarms of an address: Alarmart and AlertSource.
    std::vector<Row> openAlarms(int address) {
        return database->query("SELECT Alarmart, AlertSource FROM historie WHERE Adresse = " + std::to_string(address) +
                               " AND Quitung IS NULL ORDER BY LfNr");
    }
};

TEST_F(StatusTables, AlarmsAreRecordedOnceAndAcknowledged) {
    auto door = device(5, " 02");
    database->exec("INSERT INTO historie (Adresse, Alarmart, Zeit, AlertSource) VALUES (5, ' 00 00', '20260101000000', 261), "
                   "(5, ' 80 00', '20260101000000', 260), (6, ' 80 00', '20260101000000', 260)");

    // 0E 08: bit 3 is cleared by bits 9-11; A = 0: every open alarm of the device is acknowledged.
    ASSERT_TRUE(db->evaluateAlarms(status(" 0E 08"), *door));
    EXPECT_TRUE(openAlarms(5).empty());
    EXPECT_EQ(column("SELECT Quitung FROM historie WHERE Adresse = 5"), (std::vector<std::string>{"20260314092653", "20260314092653"}));
    EXPECT_EQ(openAlarms(6).size(), 1u);  // another device's stays open

    // 20 01: one alarm, and no second one while it is open.
    ASSERT_TRUE(db->evaluateAlarms(status(" 20 01"), *door));
    ASSERT_TRUE(db->evaluateAlarms(status(" 20 01"), *door));
    EXPECT_EQ(openAlarms(5), (std::vector<Row>{{" 20 01", "260"}}));
    EXPECT_EQ(database->scalar("SELECT Zeit FROM historie WHERE Adresse = 5 AND Quitung IS NULL"), "20260314092653");
    // Another alarm text is added beside it.
    ASSERT_TRUE(db->evaluateAlarms(status(" 80 00"), *door));
    EXPECT_EQ(openAlarms(5), (std::vector<Row>{{" 20 01", "260"}, {" 80 00", "260"}}));

    // Too short or without data byte 1: nothing.
    EXPECT_FALSE(db->evaluateAlarms(QorTelegram(" 00 04 01 58 02"), *door));
    EXPECT_FALSE(db->evaluateAlarms(QorTelegram(" 00 04 01 58 02 00"), *door));
    EXPECT_EQ(openAlarms(5).size(), 2u);
}

TEST_F(StatusTables, AlarmTextsBySourceAndType) {
    database->exec("INSERT INTO visual (Adresse, notify) VALUES (8, 768)");  // 0x0300
    struct Case {
        const char* name;
        int address;
        const char* gk;
        std::unique_ptr<CTelegram> telegram;
        Row alarm;
    };
    auto eqorNack = std::make_unique<EQorTelegram>('N');
    eqorNack->setDataText(" 12 34");
    auto panel = std::make_unique<QorTelegram>(status(" 00 00 05 40"));
    auto notify = std::make_unique<QorTelegram>(status(" 07 00"));
    Case cases[] = {
        {"panel type 61: four groups", 7, " 3D", std::move(panel), {" 00 00 05 40", "260"}},
        {"EQor NACK: the status word, source 258", 9, " 21", std::move(eqorNack), {" 12 34", "258"}},
        {"type 6: masked by visual.notify", 8, " 06", std::move(notify), {" 03 00", "260"}},
    };
    for (Case& c : cases) {
        auto d = device(c.address, c.gk);
        ASSERT_TRUE(db->evaluateAlarms(*c.telegram, *d)) << c.name;
        EXPECT_EQ(openAlarms(c.address), std::vector<Row>{c.alarm}) << c.name;
    }
    EXPECT_EQ(db->getVisualNotify(8), 768);
    EXPECT_EQ(db->getVisualNotify(9), 0);
}

TEST_F(StatusTables, OfflineDeviceShowsNoStateAndOneAlarm) {
    auto door = device(5, " 02");
    auto other = device(6, " 02");
    ASSERT_TRUE(db->storeStatus(*door, status(" 20 00")));
    ASSERT_TRUE(db->storeStatus(*other, status(" 20 00")));
    for (auto* d : {door.get(), other.get()}) {
        QorTelegram ext = status(" 02 11 22");
        ASSERT_TRUE(db->storeExtendedStatus(*d, ext));
    }

    ASSERT_TRUE(db->markDeviceOffline(*door));
    EXPECT_EQ(database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 5"), " 00 00 00 00 00 00 00");
    EXPECT_EQ(database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 6"), status(" 20 00").hexText());
    EXPECT_EQ(database->count("status_ext WHERE Address = 5"), 0);
    EXPECT_EQ(database->count("status_ext WHERE Address = 6"), 1);
    EXPECT_EQ(openAlarms(5), (std::vector<Row>{{" 00 00", "261"}}));
    EXPECT_EQ(database->scalar("SELECT Zeit FROM historie WHERE Adresse = 5"), "20260314092653");

    // A second time while it is open: no second alarm.
    ASSERT_TRUE(db->markDeviceOffline(*door));
    EXPECT_EQ(database->count("historie"), 1);

    // The device's extended status, unchanged, is written again.
    EXPECT_TRUE(db->storeExtendedStatus(*door, status(" 02 11 22")));
    EXPECT_EQ(database->count("status_ext WHERE Address = 5"), 1);

    // A status without alarm bits acknowledges the offline alarm; the next offline opens a new one.
    ASSERT_TRUE(db->evaluateAlarms(status(" 00 00"), *door));
    EXPECT_TRUE(openAlarms(5).empty());
    ASSERT_TRUE(db->markDeviceOffline(*door));
    EXPECT_EQ(database->count("historie WHERE Adresse = 5"), 2);

    database->exec("DROP TABLE historie");
    EXPECT_FALSE(db->markDeviceOffline(*door));
}

TEST_F(StatusTables, ResetAllStatus) {
    auto a = device(5, " 02");
    auto b = device(300, " 0C");
    database->exec("INSERT INTO parameter (Adresse, Computer, RS232) VALUES (5, 'x', 'active'), (300, 'y', 'active')");
    database->exec("INSERT INTO historie (Adresse, Alarmart, Zeit, AlertSource) VALUES (300, ' 00 00', '20260101000000', 261)");
    for (auto* d : {a.get(), b.get()}) {
        ASSERT_TRUE(db->storeStatus(*d, status(" 20 00")));
        ASSERT_TRUE(db->storeExtendedStatus(*d, status(" 03 01 02")));
        ASSERT_TRUE(db->storeHbqStatus(*d, status(" 04 01"), "0"));
        ASSERT_TRUE(db->storeHbqIoStatus(status(" 02 01"), *d));
        ASSERT_TRUE(db->storeHbqExt(*d, status(" 04 01 02")));
    }

    ASSERT_TRUE(db->resetAllStatus({a.get(), b.get()}));
    EXPECT_EQ(column("SELECT RS232 FROM parameter"), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(column("SELECT DISTINCT Telegramm FROM status"), std::vector<std::string>{" 00 00 00 00 00 00 00"});
    EXPECT_EQ(column("SELECT DISTINCT Telegramm FROM status_hbq"), std::vector<std::string>{" 00"});
    EXPECT_EQ(column("SELECT DISTINCT Telegramm FROM status_hbq_io"), std::vector<std::string>{" 00"});
    EXPECT_EQ(database->count("status_hbq_ext"), 0);
    EXPECT_EQ(column("SELECT Data FROM status_ext"), (std::vector<std::string>{"NULL", "NULL"}));
    EXPECT_EQ(openAlarms(5), (std::vector<Row>{{" 00 00", "261"}}));
    EXPECT_EQ(openAlarms(300).size(), 1u);  // the open one stays the only one
    // The extended status is written again although unchanged.
    EXPECT_TRUE(db->storeExtendedStatus(*a, status(" 03 01 02")));
    EXPECT_EQ(database->scalar("SELECT Data FROM status_ext WHERE Address = 5"), " 01 02");
}

// A fixed-text door (type 4) takes its alarm from its extended status 3. An
// outage deletes or empties its extended status rows but keeps the device's
// copies: its open alarm stays the same row with the same time, its offline
// alarm ends with the first main status, and the unchanged extended status
// is written again once.
TEST_F(StatusTables, OpenAlarmOfFixedTextDoorOutlastsAnOutage) {
    struct Case {
        const char* name;
        bool (*goOffline)(CQorDb&, CDoorInfo&);
        const char* rowsWhileOffline;  // SELECT of the extended rows while offline
    };
    const Case cases[] = {
        {"marked offline", [](CQorDb& db, CDoorInfo& d) { return db.markDeviceOffline(d); },
         "SELECT COUNT(*) FROM status_ext WHERE Address = 5"},
        {"all status reset", [](CQorDb& db, CDoorInfo& d) { return db.resetAllStatus({&d}); },
         "SELECT COUNT(*) FROM status_ext WHERE Address = 5 AND Data IS NOT NULL"},
    };
    auto door = device(5, " 04");
    // Byte 10 of the index-3 data: alarm word 0x0011; alarm byte 3, the index.
    const QorTelegram ext3 = status(" 03 00 00 00 00 00 00 00 00 00 11");
    const QorTelegram ext1 = status(" 01 0A 0B");
    ASSERT_TRUE(db->storeExtendedStatus(*door, ext3));
    ASSERT_TRUE(db->storeExtendedStatus(*door, ext1));
    ASSERT_TRUE(db->evaluateAlarms(status(" 00 00"), *door));
    ASSERT_EQ(openAlarms(5), (std::vector<Row>{{" 00 11 03 00", "260"}}));
    const auto alarm = database->query("SELECT LfNr, Zeit FROM historie WHERE Quitung IS NULL");

    int minute = 30;
    for (const Case& c : cases) {
        Clock::freeze(makeLocalTime(2026, 3, 14, 9, minute++, 0));
        ASSERT_TRUE(c.goOffline(*db, *door)) << c.name;
        EXPECT_EQ(database->scalar(c.rowsWhileOffline), "0") << c.name;
        EXPECT_EQ(openAlarms(5), (std::vector<Row>{{" 00 11 03 00", "260"}, {" 00 00", "261"}})) << c.name;

        // Back: the first main status ends the offline alarm only.
        Clock::freeze(makeLocalTime(2026, 3, 14, 9, minute++, 0));
        ASSERT_TRUE(db->evaluateAlarms(status(" 00 00"), *door)) << c.name;
        EXPECT_EQ(database->query("SELECT LfNr, Zeit FROM historie WHERE Quitung IS NULL"), alarm) << c.name;
        EXPECT_EQ(database->count("historie WHERE Alarmart = ' 00 00' AND Quitung IS NULL"), 0) << c.name;
        // The extended status, unchanged, is written again, and once only.
        for (const QorTelegram* ext : {&ext3, &ext1}) {
            EXPECT_TRUE(db->storeExtendedStatus(*door, *ext)) << c.name;
            EXPECT_FALSE(db->storeExtendedStatus(*door, *ext)) << c.name;
        }
        EXPECT_EQ(database->query("SELECT TlgIndex, Data FROM status_ext WHERE Address = 5 ORDER BY TlgIndex"),
                  (std::vector<Row>{{"1", " 0A 0B"}, {"3", " 00 00 00 00 00 00 00 00 00 11"}}))
            << c.name;
    }
    // A later main status with the same alarm adds nothing.
    ASSERT_TRUE(db->evaluateAlarms(status(" 00 00"), *door));
    EXPECT_EQ(database->query("SELECT LfNr, Zeit FROM historie WHERE Quitung IS NULL"), alarm);
    EXPECT_EQ(database->count("historie"), 3);  // the alarm and two offline alarms
}

TEST_F(StatusTables, MainStatusInsertUpdateOrUnchanged) {
    auto door = device(5, " 02");
    database->exec("INSERT INTO status (Adresse, Telegramm, AddressInt) VALUES ('stale', ' 01', 5)");
    // First in this run: the row is replaced.
    ASSERT_TRUE(db->storeStatus(*door, status(" 20 00", 1)));
    EXPECT_EQ(database->query("SELECT Adresse, Telegramm FROM status WHERE AddressInt = 5"),
              (std::vector<Row>{{" 00 04", " 00 04 01 58 02 20 00"}}));
    EXPECT_EQ(door->mainStatus, status(" 20 00", 1).bytes());

    struct Case {
        const char* name;
        int forceUpdate;
        const char* stored;  // the row before, nullptr: as written last
        QorTelegram next;
        const char* after;
    };
    const Case cases[] = {
        {"ForceUpdate 0: unchanged data is written", 0, nullptr, status(" 20 00", 2), " 00 04 02 58 02 20 00"},
        {"ForceUpdate 1: unchanged data is not written", 1, nullptr, status(" 20 00", 3), " 00 04 02 58 02 20 00"},
        {"ForceUpdate 1: changed data is written", 1, nullptr, status(" 20 01", 4), " 00 04 04 58 02 20 01"},
        {"ForceUpdate 1: a zero row is written", 1, " 00 00 00 00 00 00 00", status(" 00 00", 5), " 00 04 05 58 02 00 00"},
        {"ForceUpdate 1: another length is written", 1, nullptr, status(" 00 00 00", 6), " 00 04 06 58 02 00 00 00"},
    };
    for (const Case& c : cases) {
        db->setForceUpdate(c.forceUpdate);
        if (c.stored) database->exec(std::string("UPDATE status SET Telegramm = '") + c.stored + "' WHERE AddressInt = 5");
        EXPECT_TRUE(db->storeStatus(*door, c.next)) << c.name;
        EXPECT_EQ(database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 5"), c.after) << c.name;
        EXPECT_EQ(door->mainStatus, c.next.bytes()) << c.name;
    }
    EXPECT_EQ(database->count("status"), 1);
}

// What a poll costs when its answer brings nothing new: with `ForceUpdate` 1
// an unchanged main status, and a status without alarms after one without
// alarms, run no statement; what changed, a command's open row and an
// offline mark are written and acknowledged as before.
TEST_F(StatusTables, AnUnchangedPollRunsNoStatement) {
    auto statements = [] { return metrics::registry().dbStatements().load(); };
    auto openRows = [&] { return database->count("historie WHERE Adresse = 5 AND Quitung IS NULL"); };
    auto door = device(5, " 02");
    db->setForceUpdate(1);
    ASSERT_TRUE(db->storeStatus(*door, status(" 0E 08", 1)));
    ASSERT_TRUE(db->evaluateAlarms(status(" 0E 08", 1), *door));
    auto before = statements();
    for (std::uint8_t fc = 2; fc < 6; ++fc) {
        ASSERT_TRUE(db->storeStatus(*door, status(" 0E 08", fc)));
        ASSERT_TRUE(db->evaluateAlarms(status(" 0E 08", fc), *door));
    }
    EXPECT_EQ(statements() - before, 0u);
    EXPECT_EQ(door->mainStatus, status(" 0E 08", 5).bytes());

    // A command of the gateway adds an open row: the next status acknowledges it.
    db->logCommand(*door, " 00 0A", 8);
    ASSERT_EQ(openRows(), 1);
    ASSERT_TRUE(db->evaluateAlarms(status(" 0E 08", 6), *door));
    EXPECT_EQ(openRows(), 0);

    // Offline: the zero row and the offline alarm give way to the next status.
    ASSERT_TRUE(db->markDeviceOffline(*door));
    ASSERT_TRUE(db->storeStatus(*door, status(" 0E 08", 7)));
    EXPECT_EQ(database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 5"), status(" 0E 08", 7).hexText());
    ASSERT_TRUE(db->evaluateAlarms(status(" 0E 08", 7), *door));
    EXPECT_EQ(openRows(), 0);

    // Changed, still without alarms: the one update of the status row.
    before = statements();
    ASSERT_TRUE(db->storeStatus(*door, status(" 0E 00", 8)));
    ASSERT_TRUE(db->evaluateAlarms(status(" 0E 00", 8), *door));
    EXPECT_EQ(statements() - before, 1u);
    EXPECT_EQ(database->scalar("SELECT Telegramm FROM status WHERE AddressInt = 5"), status(" 0E 00", 8).hexText());

    // An alarm that stays: asked for once per status, added again once acknowledged by an operator.
    ASSERT_TRUE(db->evaluateAlarms(status(" 20 01", 9), *door));
    before = statements();
    ASSERT_TRUE(db->evaluateAlarms(status(" 20 01", 10), *door));
    EXPECT_EQ(statements() - before, 1u);
    database->exec("UPDATE historie SET Quitung = 'operator'");
    ASSERT_TRUE(db->evaluateAlarms(status(" 20 01", 11), *door));
    EXPECT_EQ(openAlarms(5), (std::vector<Row>{{" 20 01", "260"}}));
    // Cleared: acknowledged once.
    ASSERT_TRUE(db->evaluateAlarms(status(" 0E 00", 12), *door));
    EXPECT_EQ(openRows(), 0);
}

TEST_F(StatusTables, ExtendedStatusByIndex) {
    auto d = device(5, " 0C");
    ASSERT_TRUE(db->storeExtendedStatus(*d, status(" 03 0A 0B")));
    EXPECT_EQ(d->extendedStatus[3], (Array{0x03, 0x0A, 0x0B}));
    // Unchanged: nothing written, even when the row was changed meanwhile.
    database->exec("UPDATE status_ext SET Data = 'meanwhile'");
    EXPECT_FALSE(db->storeExtendedStatus(*d, status(" 03 0A 0B")));
    EXPECT_EQ(database->scalar("SELECT Data FROM status_ext WHERE TlgIndex = 3"), "meanwhile");
    EXPECT_TRUE(db->storeExtendedStatus(*d, status(" 03 0A 0C")));
    EXPECT_EQ(database->scalar("SELECT Data FROM status_ext WHERE TlgIndex = 3"), " 0A 0C");

    // Indexes above 6 are written every time and never remembered.
    for (const char* data : {" 07 01", " 07 01", " FF 02 03"}) {
        database->exec("DELETE FROM status_ext WHERE TlgIndex > 6");
        EXPECT_TRUE(db->storeExtendedStatus(*d, status(data))) << data;
        EXPECT_EQ(database->count("status_ext WHERE TlgIndex > 6"), 1) << data;
        EXPECT_TRUE(db->updateStatusExt(*d, status(data))) << data;
        EXPECT_EQ(database->count("status_ext WHERE TlgIndex > 6"), 1) << data;
    }
    EXPECT_EQ(database->scalar("SELECT Data FROM status_ext WHERE TlgIndex = 255"), " 02 03");
    for (size_t i = 0; i < d->extendedStatus.size(); ++i)
        EXPECT_EQ(d->extendedStatus[i].empty(), i != 3) << i;

    // updateStatusExt writes unchanged data too, and remembers it.
    database->exec("UPDATE status_ext SET Data = 'meanwhile' WHERE TlgIndex = 3");
    EXPECT_TRUE(db->updateStatusExt(*d, status(" 03 0A 0C")));
    EXPECT_EQ(database->scalar("SELECT Data FROM status_ext WHERE TlgIndex = 3"), " 0A 0C");
    EXPECT_TRUE(db->updateStatusExt(*d, status(" 05 01")));
    EXPECT_EQ(d->extendedStatus[5], (Array{0x05, 0x01}));
    EXPECT_EQ(column("SELECT TlgIndex FROM status_ext ORDER BY TlgIndex"), (std::vector<std::string>{"3", "5", "255"}));
}

TEST_F(StatusTables, ConfigurationAndHbqStatus) {
    auto d = device(5, " 02");
    ASSERT_TRUE(db->storeConfigStatus(*d, status(" 01")));
    ASSERT_TRUE(db->storeConfigStatus(*d, status(" 02")));
    EXPECT_EQ(database->query("SELECT AddressInt, Telegramm FROM status_config"), (std::vector<Row>{{"5", status(" 02").hexText()}}));

    ASSERT_TRUE(db->storeHbqStatus(*d, status(" 04 55", 1, 'Y'), "6'"));
    EXPECT_EQ(database->query("SELECT Adresse, Telegramm, AddressInt, Type FROM status_hbq"),
              (std::vector<Row>{{" 00 04", " 00 04 01 59 02 04 55", "00005", "6'"}}));
    EXPECT_FALSE(db->storeHbqIoStatus(status(" 01 FF"), *d));  // first data byte 1: nothing
    EXPECT_EQ(database->count("status_hbq_io"), 0);
    ASSERT_TRUE(db->storeHbqIoStatus(status(" 02 FF"), *d));
    EXPECT_EQ(database->query("SELECT Adresse, AddressInt FROM status_hbq_io"), (std::vector<Row>{{" 00 04", "00005"}}));
    EXPECT_TRUE(db->clearHbqStatus(*d));
    EXPECT_TRUE(db->clearHbqIoStatus(*d));
    EXPECT_EQ(database->scalar("SELECT Telegramm FROM status_hbq"), " 00");
    EXPECT_EQ(database->scalar("SELECT Telegramm FROM status_hbq_io"), " 00");
}

TEST_F(StatusTables, HbqModuleData) {
    auto d = device(5, " 02");
    ASSERT_TRUE(db->storeHbqExt(*d, status(" 04 01 02 03 04 05 06")));
    EXPECT_EQ(database->query("SELECT Hbq_Address, Data FROM status_hbq_ext WHERE AddressInt = 5 ORDER BY Hbq_Address"),
              (std::vector<Row>{{"4", " 01 02"}, {"5", " 03 04"}, {"6", " 05 06"}}));
    ASSERT_TRUE(db->updateHbqExt(*d, status(" 06 0A 0B 0C 0D")));
    EXPECT_EQ(database->query("SELECT Hbq_Address, Data FROM status_hbq_ext WHERE AddressInt = 5 ORDER BY Hbq_Address"),
              (std::vector<Row>{{"4", " 01 02"}, {"5", " 03 04"}, {"6", " 0A 0B"}, {"7", " 0C 0D"}}));
    // GK 0x21: one item for the first bus address.
    QorTelegram eqorGk(" 00 04 01 42 21 50 01 02 03");
    ASSERT_TRUE(db->storeHbqExt(*d, eqorGk));
    EXPECT_EQ(database->scalar("SELECT Data FROM status_hbq_ext WHERE Hbq_Address = 80"), " 01 02 03");
    EXPECT_TRUE(db->storeHbqExt(*d, status(" 04")));  // too short: ignored
    EXPECT_EQ(database->count("status_hbq_ext"), 5);
}

TEST_F(StatusTables, CommandsPollingHistory) {
    auto d = device(5, " 02");
    db->logCommand(*d, " 00 0A 'x\\", 8);
    EXPECT_EQ(database->query("SELECT Adresse, Zeit, Quser, Command, AlertSource, Alarmart, Quitung FROM historie"),
              (std::vector<Row>{{"5", "20260314092653", std::string("QUELNET(") + kComputer + ")", " 00 0A 'x\\", "8", std::nullopt,
                                 std::nullopt}}));

    database->exec("INSERT INTO historypolling (address) VALUES (5), (6), (7), (5)");
    db->trimHistoryPolling(*d);
    EXPECT_EQ(column("SELECT address FROM historypolling"), (std::vector<std::string>{"5", "5"}));
}

TEST_F(StatusTables, LogTablesKeepTheirLengthOrEverything) {
    std::string values;
    for (int i = 1; i <= 1500; ++i) values += (i > 1 ? ",(" : "(") + std::to_string(i) + ", 5, ' 80 00')";
    ASSERT_TRUE(db->loadParams());  // this computer's parameter row
    // Text columns, so that an empty value can be stored as well.
    database->exec("ALTER TABLE quelnet_param MODIFY MaxAlertLogLength VARCHAR(16) NULL, MODIFY MaxMonitorLength VARCHAR(16) NULL");
    struct Case {
        const char* name;
        const char* value;  // nullptr: NULL in the parameter row
        long rowsLeft;
    };
    const Case cases[] = {
        {"1000: rows below 500 go", "1000", 1001},
        {"NULL deletes nothing", nullptr, 1500},
        {"empty deletes nothing", "''", 1500},
        {"0 keeps the newest", "0", 1},
    };
    for (const Case& c : cases) {
        database->exec("DELETE FROM historie");
        database->exec("DELETE FROM monitor");
        database->exec("INSERT INTO historie (LfNr, Adresse, Alarmart) VALUES " + values);
        database->exec("INSERT INTO monitor (Lfnr, Computer, text) VALUES " + values);
        const std::string v = c.value ? c.value : "NULL";
        database->exec("UPDATE quelnet_param SET MaxAlertLogLength = " + v + ", MaxMonitorLength = " + v);
        ASSERT_TRUE(db->loadParams()) << c.name;
        db->trimHistorie();
        db->trimMonitor();
        EXPECT_EQ(database->count("historie"), c.rowsLeft) << c.name;
        EXPECT_EQ(database->count("monitor"), c.rowsLeft) << c.name;
        if (c.rowsLeft == 1001) {
            EXPECT_EQ(database->scalar("SELECT MIN(LfNr) FROM historie"), "500") << c.name;
        }
    }
}

}  // namespace
}  // namespace quelnet
