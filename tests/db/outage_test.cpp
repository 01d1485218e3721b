// A server that goes away under a connected gateway: the connection counts as
// lost, and `reconnect` brings it back once the server is up again. The test
// runs a server of its own, so the shared one is never stopped.
#include <gtest/gtest.h>

#include "base/settings.h"
#include "db/qor_db.h"
#include "tests/db/db_fixture.h"

namespace quelnet {
namespace {

TEST(Outage, LostConnectionAndReconnect) {
    test::TempDir dir;
    test::useProgramDirectory(dir);
    test::OutputCapture output;

    test::TempDir state;
    test::PrivateDbServer server(state.path() + "db");
    test::TestDatabase database(server.server());
    database.useDriverSettings();
    setSetting("Quelnet", "ComputerName", "outage-pc");

    CQorDb db;
    ASSERT_TRUE(db.openConnection()) << output.text();
    ASSERT_TRUE(db.useDatabase(database.name()));
    database.exec("INSERT INTO send (Computer, Antwort) VALUES ('outage-pc', 'empty'), ('outage-pc', 'empty'), ('other', 'empty')");

    ASSERT_TRUE(server.stop());
    EXPECT_TRUE(db.isConnected());  // nothing has noticed yet
    EXPECT_FALSE(db.execute("SELECT 1"));
    EXPECT_FALSE(db.isConnected());
    // While the server is down a reconnect fails, quickly and without a line of its own.
    EXPECT_FALSE(db.reconnect(database.name()));
    EXPECT_FALSE(db.isConnected());

    ASSERT_TRUE(server.start());
    database.reconnect();
    ASSERT_TRUE(db.reconnect(database.name())) << output.text();
    EXPECT_TRUE(db.isConnected());
    EXPECT_EQ(db.currentDatabase(), database.name());
    // Queued rows stay, this computer's as well: they are carried on after the outage.
    EXPECT_EQ(database.count("send"), 3);
    EXPECT_EQ(database.count("send WHERE Computer = 'outage-pc'"), 2);
    // Statements run again, on fresh handles and on the new main statement.
    EXPECT_TRUE(db.execute("UPDATE send SET Antwort = 'done'"));
    SqlResult r = db.executeSelect(db.mainStatement(), "SELECT COUNT(*) FROM send WHERE Antwort = 'done'");
    ASSERT_TRUE(r.fetch());
    EXPECT_EQ(r.getInt(1), 3);
}

// A device's answer that arrives while the server is away cannot be written
// into its row, which still reads 'empty'. It is written once the server is
// back, before the queue is read again, so the row is never taken for a
// pending one and its command never goes out a second time.
TEST(Outage, AnswerOfTheOutageIsWrittenBeforeTheQueueIsReadAgain) {
    test::TempDir dir;
    test::useProgramDirectory(dir);
    test::OutputCapture output;
    test::TempDir state;
    test::PrivateDbServer server(state.path() + "db");
    test::TestDatabase database(server.server());
    database.useDriverSettings();
    setSetting("Quelnet", "ComputerName", "outage-pc");

    CQorDb db;
    ASSERT_TRUE(db.openConnection()) << output.text();
    ASSERT_TRUE(db.useDatabase(database.name()));
    database.exec("INSERT INTO e_send (LFNr, Telegramm, Antwort, Adresse, Computer) VALUES "
                  "(7, ' 01', 'empty', 3, 'outage-pc'), (8, ' 02', 'empty', 3, 'outage-pc')");
    ASSERT_EQ(db.readEqorSendRows(true).size(), 2u);

    ASSERT_TRUE(server.stop());
    EXPECT_TRUE(db.answerEqorSend(" 51 20 01", "7")) << "kept: the row counts as answered";
    EXPECT_EQ(db.unwrittenAnswers().size(), 1u);
    // Still away: the answer cannot be written, and its row is not read as pending either.
    EXPECT_TRUE(db.readEqorSendRows(true).empty());

    ASSERT_TRUE(server.start());
    database.reconnect();
    ASSERT_TRUE(db.reconnect(database.name())) << output.text();
    const auto rows = db.readEqorSendRows(true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].lfnr, 8);
    EXPECT_EQ(database.scalar("SELECT Antwort FROM e_send WHERE LFNr = 7"), " 51 20 01");
    EXPECT_EQ(db.unwrittenAnswers().size(), 0u);
}

}  // namespace
}  // namespace quelnet
