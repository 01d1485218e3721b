// Start-up and shut-down of the gateway core against a real database: what
// `connect` and `disconnect` write while no channel exists yet.
#include <gtest/gtest.h>

#include "base/log_file.h"
#include "base/settings.h"
#include "transport/lan/lan_channel.h"
#include "gateway/quelnet_comm.h"
#include "tests/db/db_fixture.h"

namespace quelnet {
namespace {

// A LAN channel that opens (or not) as the test says and sends nothing.
class StubLan : public LanChannel {
public:
    explicit StubLan(bool opens) : opens_(opens) {}

protected:
    // With false, connect() gets as far as opening the database and then fails at the channel,
    // which separates channel failures from database failures.
    bool openTransport(QuelnetComm&) override { return opens_; }
    void closeTransport() override {}
    bool sendFrame(Protocol, const std::string&, int, std::span<const std::uint8_t>) override { return true; }

private:
    bool opens_;
};

class GatewayConnect : public test::DbTest {
protected:
    // The pattern is pasted into the SQL text unescaped, so it must not contain a single quote. A
    // leading % skips whatever precedes the message in the stored line.
    long monitorLines(const std::string& like) { return database->count("monitor WHERE text LIKE '" + like + "'"); }
};

TEST_F(GatewayConnect, OpensTheDatabaseWritesItsRowsAndClosesIt) {
    QuelnetComm comm;
    // quote() returns a complete SQL literal, delimiters included, so the statements below insert
    // it without adding quotes.
    const std::string me = comm.db().quote(comm.db().computerName());
    // One row for this computer and one for 'other': the count of 1 after the successful connect
    // shows that the clean-up is limited to the gateway's own rows.
    database->exec("INSERT INTO send (Computer, Antwort) VALUES (" + me + ", 'empty'), ('other', 'empty')");
    database->exec("INSERT INTO send_antwort (LFNr, Antwort, Client) VALUES (1, ' 00', 0)");

    // No channel opens: the database is closed again and the failure names the channel.
    comm.setChannel(ChannelId::Lan, std::make_unique<StubLan>(false));
    EXPECT_EQ(comm.connect(), -1);
    EXPECT_FALSE(comm.dbConnected());
    EXPECT_FALSE(comm.channelsOpen());
    EXPECT_FALSE(comm.db().isConnected());
    // The blank after the closing bracket belongs to the message; the console checks add the
    // newline, and the monitor pattern further down ends with the same blank.
    const std::string connected = "Datenbankserver ist verbunden. (DSN= " + database->server().dsn + "; Qor-Datenbank=" + database->name() + ") ";
    EXPECT_TRUE(output->contains(connected + "\n")) << output->text();
    EXPECT_TRUE(output->contains("Quelnet UID: 00 00 00 01\n"));
    EXPECT_TRUE(output->contains("LAN Kommunikation konnte nicht gestartet werden.\n")) << output->text();
    EXPECT_FALSE(output->contains("Verbindung hergestellt."));
    // A channel that fails to open is not reported as a database error, unlike the wrong schema
    // version in the last test.
    EXPECT_FALSE(output->contains("DB fehler"));
    // So the next connect tries anew, and succeeds once the channel opens.
    comm.setChannel(ChannelId::Lan, std::make_unique<StubLan>(true));
    EXPECT_EQ(comm.connect(), 1) << output->text();
    EXPECT_TRUE(comm.dbConnected());
    EXPECT_TRUE(comm.channelsOpen());
    EXPECT_TRUE(comm.db().isConnected());
    // The count covers both attempts, because the failed connect had also reached the database and
    // reported it.
    EXPECT_EQ(output->countOf(connected + "\n"), 2u);
    EXPECT_TRUE(output->contains("Verbindung hergestellt.\n"));

    // Rows of this computer that were queued before the start are dropped.
    EXPECT_EQ(database->count("send"), 1);
    EXPECT_EQ(database->scalar("SELECT CONCAT(QLN_Version, '|', UID) FROM quelnet_param WHERE Computer = " + me), "5.0.053.0| 00 00 00 01");
    // The sum is 81 rows, expected after two connects, so the second one must not leave duplicates
    // behind.
    EXPECT_EQ(database->count("communication_param WHERE Computer = " + me), 19 + 15 + 11 + 3 * 12);
    auto rows = database->query("SELECT Driver, START, STOP, LAN, LON, TC65, RS232, WatchdogInterval FROM communication WHERE Computer = " + me);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "GATEWAY");
    EXPECT_TRUE(test::isTimeStampText(rows[0][1]));
    // STOP is empty while the gateway runs; after disconnect() the same column must hold a time
    // stamp.
    EXPECT_EQ(rows[0][2], "");
    // Columns 4 to 6 are LON, TC65 and RS232, which have no channel here. LAN, column 3, is left
    // out of the check.
    for (int c = 4; c <= 6; ++c) EXPECT_EQ(rows[0][c], "");
    EXPECT_EQ(rows[0][7], "10000");
    // Report lines after the database was opened are in the monitor table; the banner before it is not.
    EXPECT_EQ(monitorLines("%" + database->name() + ") "), 2);
    EXPECT_EQ(monitorLines("%Quelnet UID: 00 00 00 01"), 2);
    EXPECT_EQ(monitorLines("%Servicename:%"), 0);
    // information_schema.statistics holds one row per indexed column, so 3 counts columns and not
    // indexes.
    EXPECT_EQ(database->count("information_schema.statistics WHERE table_schema = '" + database->name() + "' AND index_name = 'historie_inx'"), 3);

    // A second connect is refused and writes nothing.
    const std::string before = output->text();
    // The result is -1 for a refused call as well as for a failed one, so the unchanged output is
    // what shows that nothing was attempted.
    EXPECT_EQ(comm.connect(), -1);
    EXPECT_EQ(output->text(), before);

    EXPECT_EQ(comm.disconnect(), 0);
    EXPECT_FALSE(comm.dbConnected());
    EXPECT_FALSE(comm.db().isConnected());
    // The gateway's own connection is closed by now; the fixture's separate one reads what
    // disconnect() left in the tables.
    rows = database->query("SELECT STOP, LAN FROM communication WHERE Computer = " + me);
    EXPECT_TRUE(test::isTimeStampText(rows[0][0]));
    EXPECT_EQ(database->count("send_antwort"), 0);
    EXPECT_EQ(monitorLines("%Türen wurden getrennt."), 1);
    EXPECT_EQ(monitorLines("%Verbindung getrennt."), 1);
    // The closing message must itself reach the monitor table, so it has to be written while the
    // gateway's connection is still usable.
    EXPECT_EQ(monitorLines("%" + database->name() + " Datenbank getrennt."), 1);
    // Flushed first so that the file read next holds the last lines.
    logFile().flushLog();
    const std::string log = test::readFile(dir.file(kLogFileName));
    EXPECT_NE(log.find("Datenbank getrennt.\n----\n"), std::string::npos) << log;
    EXPECT_FALSE(output->contains(database->server().password));
}

TEST_F(GatewayConnect, DriverLoginNamesTheServer) {
    // Replaces the DSN login that SetUp stored, and has to happen before connect() uses the
    // settings.
    database->useDriverSettings();
    QuelnetComm comm;
    EXPECT_EQ(comm.connect(), -1);
    EXPECT_FALSE(comm.dbConnected());  // no channel: closed again
    EXPECT_TRUE(output->contains("Datenbankserver ist verbunden. (Ohne DSN; Qor-Datenbank=" + database->name() +
                                 "; DB-Server=" + database->server().host + ") \n"))
        << output->text();
    comm.disconnect();
}

TEST_F(GatewayConnect, RefusesAnOldSchemaOrAMissingDatabase) {
    // 4.5 is below the required 4.54, and the message must show both values.
    database->exec("UPDATE dbversion SET Version = '4.5'");
    {
        QuelnetComm comm;
        EXPECT_EQ(comm.connect(), -1);
        EXPECT_FALSE(comm.dbConnected());
        EXPECT_FALSE(comm.db().isConnected());
        EXPECT_TRUE(output->contains("Datenbanversion ist falsch. (soll= V 4.54 ist= V 4.5)\n")) << output->text();
        EXPECT_TRUE(output->contains("DB fehler\n"));
        // No parameter row exists, so the version has to be checked before connect() writes its
        // own rows.
        EXPECT_EQ(database->count("quelnet_param"), 0);
    }
    setSetting("Database", "lastDatabase", "qt_missing_db");
    {
        QuelnetComm comm;
        EXPECT_EQ(comm.connect(), -1);
        EXPECT_FALSE(comm.dbConnected());
        EXPECT_TRUE(output->contains("Error: useDatabase(qt_missing_db)\n"));
        // The capture spans both blocks: one line comes from the old schema, the other from the
        // missing database.
        EXPECT_EQ(output->countOf("DB fehler\n"), 2u);
        // Disconnecting after a failed connect is allowed and still returns 0.
        EXPECT_EQ(comm.disconnect(), 0);
    }
}

}  // namespace
}  // namespace quelnet
