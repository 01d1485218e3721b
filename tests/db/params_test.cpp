// Gateway parameters, channel parameters, the version check, the
// communication rows and the watchdog over the real driver.
#include <gtest/gtest.h>

#include "base/settings.h"
#include "base/text_output.h"
#include "db/qor_db.h"
#include "platform/clock.h"
#include "tests/db/db_fixture.h"

namespace quelnet {
namespace {

// Two connections to one database: `db` is the code under test, `database` the test's own, which
// prepares rows and reads back what `db` wrote. A result is thus not judged by the code that
// produced it.
class Params : public test::DbTest {
protected:
    void SetUp() override {
        // Must come first: the base class provides `output` and `database`, which the next lines
        // use.
        DbTest::SetUp();
        ASSERT_TRUE(db.openConnection()) << output->text();
        ASSERT_TRUE(db.useDatabase(database->name()));
        // Holds the quotes already, so the statements append it without adding any.
        me = db.quote(db.computerName());
    }
    long paramRows(const std::string& driver, const std::string& extra = "") {
        return database->count("communication_param WHERE Computer = " + me + " AND Driver = '" + driver + "'" + extra);
    }
    std::string paramValue(const std::string& driver, const std::string& name) {
        return database->scalar("SELECT Value FROM communication_param WHERE Computer = " + me + " AND Driver = '" + driver +
                                "' AND Param_Name = '" + name + "'");
    }
    CQorDb db;
    std::string me;
};

// loadParams adds the row of this computer if there is none and then keeps its columns in memory.
// Later calls reuse the row: a value changed in the table is read in again and not set back, and
// the count stays 1.
TEST_F(Params, GatewayParameterRowIsMadeAndLoaded) {
    // A quote and a backslash would break or alter a statement that does not escape them; the name
    // must come back from the table unchanged.
    setSetting("Database", "lastDatabase", "it's\\db");
    ASSERT_TRUE(db.loadParams());
    EXPECT_TRUE(paramsLoaded());
    EXPECT_EQ(database->scalar("SELECT LastDatabase FROM quelnet_param WHERE Computer = " + me), "it's\\db");
    // One entry per column; names compare without regard to case.
    EXPECT_EQ(getParamInt("lanon"), 1);
    EXPECT_EQ(getParamInt("Communication"), 3);
    EXPECT_EQ(getParam("COMPUTER"), db.computerName());
    // An unknown name gives -1, not 0, so it differs from a switch that is off.
    EXPECT_EQ(getParamInt("NoSuchColumn"), -1);

    database->exec("UPDATE quelnet_param SET LanOn = 0");
    ASSERT_TRUE(db.loadParams());
    EXPECT_EQ(getParamInt("LanOn"), 0);
    EXPECT_EQ(database->count("quelnet_param"), 1);

    // The blank at the start of the UID belongs to the value and must survive the writing.
    EXPECT_TRUE(db.writeGatewayVersion("5.0.053.0", " 00 00 00 01"));
    EXPECT_EQ(database->scalar("SELECT CONCAT(QLN_Version, '|', UID) FROM quelnet_param"), "5.0.053.0| 00 00 00 01");

    std::vector<std::pair<std::string, std::string>> columns;
    ASSERT_TRUE(db.loadQuelnetParams(columns));
    // Fatal, because the lines below index the vector.
    ASSERT_GE(columns.size(), 5u);
    EXPECT_EQ(columns[0].first, "Computer");  // in column order
    EXPECT_EQ(columns[1].first, "LastDatabase");
}

TEST_F(Params, SchemaVersion) {
    struct Case {
        const char* version;
        bool ok;
    };
    // Versions compare as decimal numbers with 4.536 as the lowest accepted. So 4.6 passes,
    // although 6 is less than 536 when compared part by part, and 4.5 counts as 4.500 and fails.
    // Text that is no number fails as well.
    const Case cases[] = {{"4.536", true}, {"4.6", true}, {"5", true}, {"4.5", false}, {"4.535", false}, {"", false}, {"abc", false}};
    std::string read;
    for (const auto& c : cases) {
        database->exec(std::string("UPDATE dbversion SET Version = '") + c.version + "'");
        EXPECT_EQ(db.checkDbVersion(read), c.ok) << c.version;
        // The text is handed back as it stands in the table even when the version is refused.
        EXPECT_EQ(read, c.version);
    }
    // Without a row the result must be emptied; otherwise the "abc" of the last case would still
    // be in `read`.
    database->exec("DELETE FROM dbversion");
    EXPECT_FALSE(db.checkDbVersion(read));
    EXPECT_EQ(read, "");
}

// ensureCommParams returns true if it made the rows and false if this computer already had them,
// in which case it leaves them alone.
TEST_F(Params, DefaultChannelParameters) {
    EXPECT_TRUE(db.ensureCommParams("LAN"));
    EXPECT_EQ(paramRows("LAN"), 19);  // 8 LAN rows and 11 common rows
    EXPECT_FALSE(db.ensureCommParams("LAN"));
    EXPECT_EQ(paramRows("LAN"), 19);
    EXPECT_EQ(paramValue("LAN", "LanPort"), "10001");
    EXPECT_EQ(paramValue("LAN", "LeitrechnerIP"), "");
    EXPECT_EQ(paramValue("LAN", "LanAesKey"), getSetting("LanAesKeyDefault"));
    EXPECT_EQ(paramValue("LAN", "EsEdUpdateIntervall"), "300");

    EXPECT_TRUE(db.ensureCommParams("TC65"));
    // Besides the 11 common rows this leaves one of TC65's own; the 15 of LDV leave four, and the
    // 11 of VLS none.
    EXPECT_EQ(paramRows("TC65"), 12);
    // A common row whose default depends on the driver: 0 for TC65 and GATEWAY, 300 for LAN and
    // LDV.
    EXPECT_EQ(paramValue("TC65", "EsEdUpdateIntervall"), "0");
    EXPECT_TRUE(db.ensureCommParams("GATEWAY"));
    EXPECT_EQ(paramValue("GATEWAY", "EsEdUpdateIntervall"), "0");
    EXPECT_TRUE(db.ensureCommParams("LDV"));
    EXPECT_EQ(paramRows("LDV"), 15);
    EXPECT_EQ(paramValue("LDV", "EsEdUpdateIntervall"), "300");
    EXPECT_TRUE(db.ensureCommParams("VLS"));
    EXPECT_EQ(paramRows("VLS"), 11);
    // Another computer's rows do not count for this one.
    database->exec("INSERT INTO communication_param VALUES ('other', 'RS232', 'ComPort', '7')");
    EXPECT_TRUE(db.ensureCommParams("RS232"));
    EXPECT_EQ(paramValue("RS232", "ComPort"), "1");

    std::map<std::string, std::string> lan;
    ASSERT_TRUE(db.loadCommParams("LAN", lan));
    EXPECT_EQ(lan.size(), 19u);
    EXPECT_EQ(lan["LanPortEqor"], "10010");
    // A driver without rows is no error: the load succeeds and the map stays empty.
    std::map<std::string, std::string> none;
    EXPECT_TRUE(db.loadCommParams("NOSUCH", none));
    EXPECT_TRUE(none.empty());
}

// Both debug settings make `db` print its statements and the columns it reads, and the sink copies
// each line into the monitor table. A key could therefore show up in two places, and both are
// searched.
TEST_F(Params, AesKeyNeverReachesALogOrMonitorLine) {
    const std::string key = "11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00";
    setSetting("Quelnet", "LanAesKeyDefault", key);
    setSetting("Debug", "DbDebugSelect", "1");
    setSetting("Debug", "DbDebugResult", "1");
    textOut().setMonitorSink([this](std::string_view prefix, std::string_view text) {
        db.writeMonitor(std::string(prefix) + std::string(text));
    });
    ASSERT_TRUE(db.ensureCommParams("LAN"));
    std::map<std::string, std::string> lan;
    ASSERT_TRUE(db.loadCommParams("LAN", lan));
    // Only the printed lines are masked; the caller still gets the real key.
    EXPECT_EQ(lan["LanAesKey"], key);
    // A key changed in the table is masked as well once it has been read.
    const std::string changed = "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF";
    // Goes through the test's own connection, so `db` learns of the new key only by loading it.
    database->exec("UPDATE communication_param SET Value = '" + changed + "' WHERE Param_Name = 'LanAesKey'");
    // Emptied so that the value checked below can only come from the second load.
    lan.clear();
    ASSERT_TRUE(db.loadCommParams("LAN", lan));
    EXPECT_EQ(lan["LanAesKey"], changed);
    // The gateway's own lines (statements, column dumps) never show a key.
    EXPECT_TRUE(output->contains("INSERT INTO Communication_Param"));
    EXPECT_TRUE(output->contains("Column=2: ****"));
    EXPECT_FALSE(output->contains(key));
    EXPECT_FALSE(output->contains(changed));
    // Needed for the next line: in an empty monitor table a count of 0 would say nothing about
    // masking.
    EXPECT_GT(database->count("monitor"), 0);
    EXPECT_EQ(database->count("monitor WHERE text LIKE '%11 22 33 44%' OR text LIKE '%A0 A1 A2%'"), 0);
    // Other text is never altered, even when it happens to hold the same bytes.
    AddText("telegram text: " + changed);
    // Has to stay at the end, since this text puts the key's bytes into the output and would fail
    // the searches above.
    EXPECT_TRUE(output->contains("telegram text: " + changed + "\n"));
}

TEST_F(Params, CommunicationRows) {
    // Number 0 is stored as RS232, number 3 further down as GATEWAY. A channel that is not open is
    // written as empty text.
    db.writeCommunicationStart(0, 500, OpenChannels{});
    auto rows = database->query("SELECT Driver, Watchdog, WatchdogInterval, START, STOP, PAUSE, LAN, LON, TC65, RS232 FROM communication");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "RS232");
    EXPECT_EQ(rows[0][1], "");
    EXPECT_EQ(rows[0][2], "500");
    EXPECT_TRUE(test::isTimeStampText(rows[0][3]));
    // Columns 4 to 9 are STOP, PAUSE and the four channels.
    for (int c = 4; c <= 9; ++c) EXPECT_EQ(rows[0][c], "") << c;

    OpenChannels channels;
    channels.lan = true;
    channels.rs232 = true;
    db.writeCommunicationStart(3, 10000, channels);
    rows = database->query("SELECT Driver, START, LAN, LON, TC65, RS232 FROM communication");
    ASSERT_EQ(rows.size(), 1u);  // replaced, not added
    EXPECT_EQ(rows[0][0], "GATEWAY");
    // An open channel carries the same time stamp as START; a closed one stays empty.
    EXPECT_EQ(rows[0][2], rows[0][1]);
    EXPECT_EQ(rows[0][3], "");
    EXPECT_EQ(rows[0][4], "");
    EXPECT_EQ(rows[0][5], rows[0][1]);

    // Fills STOP and empties the channel columns, so the row no longer shows any channel as open.
    db.writeCommunicationStop();
    rows = database->query("SELECT STOP, LAN, RS232 FROM communication");
    EXPECT_TRUE(test::isTimeStampText(rows[0][0]));
    EXPECT_EQ(rows[0][1], "");
    EXPECT_EQ(rows[0][2], "");
}

TEST_F(Params, WatchdogIsWrittenOncePerInterval) {
    // writeWatchdog updates the row of this computer, so there must be one first.
    db.writeCommunicationStart(3, 500, OpenChannels{});
    Clock::freeze(makeLocalTime(2026, 3, 1, 12, 0, 0));
    auto watchdog = [&] { return database->scalar("SELECT Watchdog FROM communication"); };
    // Replaces the stamp by a word: if the word is still there afterwards, nothing was written.
    auto mark = [&] { database->exec("UPDATE communication SET Watchdog = 'mark'"); };

    // The interval is in milliseconds, but the clock moves in whole seconds here: with 500 a
    // second call within the same second writes nothing, and one second later it does.
    setParam("WatchdogInterval", "500");
    db.resetWatchdog();
    db.writeWatchdog();
    EXPECT_EQ(watchdog(), "20260301120000");
    mark();
    db.writeWatchdog();  // the same second
    EXPECT_EQ(watchdog(), "mark");
    Clock::advance(std::chrono::seconds(1));
    db.writeWatchdog();
    EXPECT_EQ(watchdog(), "20260301120001");

    setParam("WatchdogInterval", "10000");
    mark();
    // The last write was at 12:00:01. With 10 seconds to wait, 12:00:10 is still too early and
    // 12:00:11 is due.
    Clock::advance(std::chrono::seconds(9));
    db.writeWatchdog();
    EXPECT_EQ(watchdog(), "mark");
    Clock::advance(std::chrono::seconds(1));
    db.writeWatchdog();
    EXPECT_EQ(watchdog(), "20260301120011");
    mark();
    Clock::advance(std::chrono::seconds(-60));  // a clock that went back counts as elapsed
    db.writeWatchdog();
    EXPECT_EQ(watchdog(), "20260301115911");

    setSetting("Debug", "DebugWatchdog", "1");
    // From 11:59:11 this leads to 11:59:41, well past the interval, so the statement is due and
    // the debug setting makes it visible.
    Clock::advance(std::chrono::seconds(30));
    db.writeWatchdog();
    EXPECT_TRUE(output->contains("UPDATE communication SET Watchdog = '20260301115941' WHERE Computer = "));
}

// The three queues are shared by several computers, so each call may delete only the rows of its
// own. The answer log is emptied as a whole.
TEST_F(Params, QueueRowsOfThisComputerAndTheAnswerLog) {
    database->exec("INSERT INTO send (Computer, Antwort) VALUES (" + me + ", 'empty'), ('other', 'empty')");
    database->exec("INSERT INTO e_send (Computer) VALUES (" + me + "), ('other')");
    database->exec("INSERT INTO send_wum (Computer) VALUES (" + me + "), ('other')");
    database->exec("INSERT INTO send_antwort (LFNr, Antwort, Client) VALUES (1, ' 00', 0), (2, ' 01', 0)");
    EXPECT_TRUE(db.deleteSendRows());
    EXPECT_TRUE(db.deleteEqorSendRows());
    EXPECT_TRUE(db.deleteWumSendRows());
    for (const char* table : {"send", "e_send", "send_wum"}) {
        EXPECT_EQ(database->count(std::string(table)), 1) << table;
        // The count of 1 above does not tell whose row was left; this does.
        EXPECT_EQ(database->count(std::string(table) + " WHERE Computer = 'other'"), 1) << table;
    }
    EXPECT_TRUE(db.clearSendAnswers());
    EXPECT_EQ(database->count("send_antwort"), 0);
}

TEST_F(Params, HistoryIndexAndMonitorTrimming) {
    // A second call must succeed without making another index. The statistics table has one row
    // for each column of an index, so the 3 below is one index over three columns.
    EXPECT_EQ(db.createHistorieIndex(), SQL_SUCCESS);
    EXPECT_EQ(db.createHistorieIndex(), SQL_SUCCESS);  // once only
    EXPECT_EQ(database->count("information_schema.statistics WHERE table_schema = '" + database->name() +
                              "' AND index_name = 'historie_inx'"),
              3);

    for (int i = 0; i < 30; ++i) database->exec("INSERT INTO monitor (Computer, text) VALUES ('x', 'line')");
    db.trimMonitor();  // without the property nothing is deleted
    EXPECT_EQ(database->count("monitor"), 30);
    setParam("MaxMonitorLength", "10");
    db.trimMonitor();
    // With 30 rows and a limit of 10 the rows below 30 - 10 = 20 go. Row 20 itself stays, so 20 to
    // 30 are left, which is 11 rows and not 10.
    EXPECT_EQ(database->scalar("SELECT MIN(Lfnr) FROM monitor"), "20");
    EXPECT_EQ(database->count("monitor"), 11);
}

}  // namespace
}  // namespace quelnet
