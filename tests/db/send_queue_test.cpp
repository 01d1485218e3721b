// Send-queue statements over the real driver: answers written into the
// queue rows, new rows, the NACK record and the reading of pending rows.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "base/text_output.h"
#include "platform/metrics.h"
#include "telegram/eqor_telegram.h"
#include "telegram/qor_telegram.h"
#include "tests/db/tables_fixture.h"

namespace quelnet {
namespace {

// Drives each queue method through `db` and reads the tables back with plain SQL through
// `database`, so a method is judged by the rows it leaves. Rows are addressed by their running
// number LFNr, and an Antwort of 'empty' marks a row as pending. The first tests cover writing
// answers, creating rows and recording a NACK. The later ones cover reading pending rows, alone
// and inside a QueueRound, where the statement counter shows which reads were served without
// asking the server again.
class SendQueue : public test::TablesTest {
protected:
    // Rows 1..n of `table`, pending, with the address `adresse`.
    void pendingRows(const std::string& table, int n, int adresse = 1) {
        // LFNr is set by hand so that a test can name its rows. `kComputerSql` goes in without
        // added quotes, so it has to be a complete SQL expression already.
        for (int i = 1; i <= n; ++i)
            database->exec("INSERT INTO " + table + " (LFNr, Telegramm, Antwort, Computer, Adresse) VALUES (" + std::to_string(i) +
                           ", ' 00 00 00 44 01', 'empty', " + kComputerSql + ", " + std::to_string(adresse) + ")");
    }
    // Sorted by LFNr, so with rows 1..n the answer of row i stands at index i - 1.
    std::vector<std::string> answers(const std::string& table) { return column("SELECT Antwort FROM " + table + " ORDER BY LFNr"); }
};

// Each call aims at a row of its own, so the full comparison at the end also shows that no call
// touched a neighbouring row.
TEST_F(SendQueue, AnswersWriteTheirRows) {
    pendingRows("send", 8);
    pendingRows("e_send", 2);
    pendingRows("send_wum", 2);
    // Rows 6 to 8 get the address of `qorDevice`. Row 8 is also answered already, so
    // answerAllPending may change rows 6 and 7 only.
    database->exec("UPDATE send SET Adresse = 7 WHERE LFNr IN (6, 7, 8)");
    database->exec("UPDATE send SET Antwort = 'old' WHERE LFNr = 8");

    EXPECT_TRUE(db->answerDevicePending(1, Array{0x01, 0xAB}));
    EXPECT_TRUE(db->answerDeviceOk(2));
    EXPECT_TRUE(db->answerCommandRow(3, Array{0x10}));
    EXPECT_TRUE(db->answerSend(" 51", "4"));
    EXPECT_TRUE(db->answerEqorSend(" 52", "2"));
    // Blanks around the number are accepted: " 1 " names row 1.
    EXPECT_TRUE(db->answerWumSend(" 53", " 1 "));

    // Row 5 has address 1 while this device has 7: answerDeviceQueue finds its row by `lfnr`, not
    // by address.
    auto qorDevice = device(7, " 02");
    qorDevice->lfnr = 5;
    EXPECT_TRUE(db->answerDeviceQueue(*qorDevice, QorTelegram(" 00 06 01 51 01")));
    auto eqorDevice = device(9, " 21");
    eqorDevice->lfnr = 1;
    EXPECT_TRUE(db->answerDeviceQueue(*eqorDevice, EQorTelegram('Q')));
    // The answer is a QorTelegram here too, yet it must land in send_wum, so the class of the
    // telegram does not select the table.
    auto wumDevice = device(9, " 31");
    wumDevice->lfnr = 2;
    EXPECT_TRUE(db->answerDeviceQueue(*wumDevice, QorTelegram(" 02 01")));
    // Only the pending rows of the device's address.
    EXPECT_TRUE(db->answerAllPending(*qorDevice, " 01 02"));

    // Nothing for a missing running number.
    EXPECT_FALSE(db->answerDevicePending(0, Array{0x01}));
    EXPECT_FALSE(db->answerDeviceOk(0));
    EXPECT_FALSE(db->answerCommandRow(0, Array{0x01}));
    EXPECT_FALSE(db->answerSend("x", ""));
    EXPECT_FALSE(db->answerEqorSend("x", ""));
    // A text of blanks only counts as no number, just like the empty one.
    EXPECT_FALSE(db->answerWumSend("x", "  "));
    qorDevice->lfnr = 0;
    EXPECT_FALSE(db->answerDeviceQueue(*qorDevice, QorTelegram(" 00 06 01 51 01")));
    // A number text that is not a number names no row.
    EXPECT_FALSE(db->answerSend("x", "1 OR 1=1"));
    // One trailing character is enough to refuse the text; row 3 must keep its " 10" instead of
    // becoming "x".
    EXPECT_FALSE(db->answerSend("x", "3;"));

    // Row 2 shows how answerDeviceOk builds its answer: the row's own telegram " 00 00 00 44 01"
    // comes back with the fourth byte 44 turned into 51.
    EXPECT_EQ(answers("send"), (std::vector<std::string>{" 01 AB", " 00 00 00 51 01", " 10", " 51", " 00 06 01 51 01", " 01 02",
                                                          " 01 02", "old"}));
    EXPECT_EQ(answers("e_send"), (std::vector<std::string>{EQorTelegram('Q').hexText(), " 52"}));
    EXPECT_EQ(answers("send_wum"), (std::vector<std::string>{" 53", " 02 01"}));
}

// The log row takes LFNr and Client from the device object; the test puts no row 42 into `send`
// for it.
TEST_F(SendQueue, AnswerLogAndRowDeletion) {
    auto d = device(3, " 02");
    d->lfnr = 42;
    d->client = 7;
    ASSERT_TRUE(db->insertSendAnswer(*d, QorTelegram(" 00 02 01 51 01")));
    const auto rows = database->query("SELECT LFNr, Antwort, Client FROM send_antwort");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "42");
    EXPECT_EQ(rows[0][1], " 00 02 01 51 01");
    EXPECT_EQ(rows[0][2], "7");

    pendingRows("send", 3);
    EXPECT_TRUE(db->deleteSendRow(2));
    // The remaining rows keep their numbers, so 3 does not move up to 2.
    EXPECT_EQ(column("SELECT LFNr FROM send ORDER BY LFNr"), (std::vector<std::string>{"1", "3"}));
}

TEST_F(SendQueue, TextsWithQuoteAndBackslashAreStoredAsGiven) {
    pendingRows("send", 1);
    const std::string answer = "it's \\ ' \\' done";
    ASSERT_TRUE(db->answerSend(answer, "1"));
    EXPECT_EQ(answers("send"), std::vector<std::string>{answer});

    // A backslash at the very end would swallow the closing quote of the literal if it were not
    // escaped.
    const std::string telegram = " 00 01 01 'x\\";
    const std::string computer = "gw'2\\";
    ASSERT_TRUE(db->enqueueSend(telegram, computer));
    // Row 1 came from pendingRows, so the new row gets number 2.
    const auto rows = database->query("SELECT Telegramm, Computer FROM send WHERE LFNr = 2");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], telegram);
    EXPECT_EQ(rows[0][1], computer);

    auto d = device(3, " 02");
    d->lfnr = 2;
    // recordNack stores the pending telegram along with the type, and needs a nonzero `lfnr` to
    // write at all.
    d->setPendingTelegram(std::make_unique<QorTelegram>(" 00 02 01 44 01"));
    ASSERT_TRUE(db->recordNack(*d, "1'\\"));
    EXPECT_EQ(column("SELECT Nack_Typ FROM response_datatransfer"), std::vector<std::string>{"1'\\"});
}

TEST_F(SendQueue, NewRowsArePendingWithTheirTelegram) {
    setSetting("Debug", "DbDebugSelect", "1");  // the statements appear in the report lines
    ASSERT_TRUE(db->enqueueSend(" 00 04 00 44 01"));
    // The row exists before it is filled: this UPDATE already names LFNr 1. The text is compared
    // character by character, tabs included, so a change in the layout of the statement fails
    // here.
    EXPECT_TRUE(output->contains("UPDATE Send SET \t\t\tCounter = 1, \t\t\tTelegramm = ' 00 04 00 44 01', \t\t\tAntwort = 'empty',"
                                 "\t\t\tClient = 0 ,\t\t\tComputer = " + std::string(kComputerSql) + " \t\t\tWHERE LFNr = 1"))
        << output->text();
    ASSERT_TRUE(db->enqueueSend(" 00 05 00 44 01", "other"));
    // An empty computer name means this computer, the same as leaving the argument out; the row is
    // expected with `kComputer`.
    ASSERT_TRUE(db->enqueueEqorSend(" 01 02", ""));

    auto door = device(5, " 02");
    door->frameCounter = 3;
    ASSERT_TRUE(db->enqueueForDevice(*door, 'V', " 00 0A"));
    // The " 21" device goes to e_send, the " 02" device above to send; each table counts its own
    // numbers.
    auto eqorDoor = device(6, " 21");
    ASSERT_TRUE(db->enqueueForDevice(*eqorDoor, 'E', " 02 04", "gw2"));

    using Row = std::vector<std::optional<std::string>>;
    // makeTelegram is called again for the expected text, so it must not advance `frameCounter`;
    // otherwise the third byte would differ from the stored one.
    EXPECT_EQ(database->query("SELECT LFNr, Telegramm, Antwort, Client, Counter, Computer FROM send ORDER BY LFNr"),
              (std::vector<Row>{{"1", " 00 04 00 44 01", "empty", "0", "1", kComputer},
                                {"2", " 00 05 00 44 01", "empty", "0", "1", "other"},
                                {"3", door->makeTelegram('V', " 00 0A")->hexText(), "empty", "0", "1", kComputer}}));
    EXPECT_EQ(database->query("SELECT LFNr, Telegramm, Antwort, Client, Counter, Computer FROM e_send ORDER BY LFNr"),
              (std::vector<Row>{{"1", " 01 02", "empty", "0", "1", kComputer},
                                {"2", eqorDoor->makeTelegram('E', " 02 04")->hexText(), "empty", "0", "1", "gw2"}}));
    // Address 5 is sent as 5 - 1 = 00 04, then come the frame counter 03, 'V' as 56, 01 and the
    // data 00 0A.
    EXPECT_EQ(door->makeTelegram('V', " 00 0A")->hexText(), " 00 04 03 56 01 00 0A");
}

TEST_F(SendQueue, FreeEntryIsZeroWhenTheInsertFails) {
    // Each call inserts a row to reserve its number, so the second call gives 2 although nothing
    // was filled in.
    EXPECT_EQ(db->getFreeEntry("send"), 1);
    EXPECT_EQ(db->getFreeEntry("send"), 2);
    // LAST_INSERT_ID() still names row 2: it must not be handed out again.
    EXPECT_EQ(db->getFreeEntry("no_such_queue"), 0);
    database->exec("DROP TABLE e_send");
    EXPECT_FALSE(db->enqueueEqorSend(" 01"));
    // Rows 1 and 2 of `send` are reserved but have no telegram. A count of 0 shows that the failed
    // enqueue did not write its text into one of them.
    EXPECT_EQ(database->count("send WHERE Telegramm IS NOT NULL"), 0);
}

TEST_F(SendQueue, NoMonitorInsertBetweenRowAndItsNumber) {
    // Report lines go to the monitor table, and every statement makes one.
    textOut().setMonitorSink([this](std::string_view prefix, std::string_view text) {
        // This insert draws an automatic number of its own. Run between a queue insert and its
        // LAST_INSERT_ID(), it would replace the number being asked for.
        db->writeMonitor(std::string(prefix) + std::string(text));
    });
    setSetting("Debug", "DbDebugSelect", "1");
    // The monitor numbers start far away from the queue's, so a mix-up would show as 5000 or more
    // instead of 1 to 3.
    database->exec("ALTER TABLE monitor AUTO_INCREMENT = 5000");
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(db->getFreeEntry("send"), i);
    // Without this check the loop above would also pass if the sink had never written a line.
    EXPECT_GT(database->count("monitor WHERE text LIKE '%LAST_INSERT_ID%'"), 0);  // written, but afterwards
}

TEST_F(SendQueue, NackIsRecordedOncePerAddressAndType) {
    auto d = device(300, " 02");
    d->setPendingTelegram(std::make_unique<QorTelegram>(" 01 2B 05 7A 01 01"));
    EXPECT_FALSE(db->recordNack(*d, "1A"));  // no queue row: nothing
    d->lfnr = 9;
    EXPECT_TRUE(db->recordNack(*d, "1A"));
    // The repeat still reports success, although it adds no second row.
    EXPECT_TRUE(db->recordNack(*d, "1A"));
    EXPECT_TRUE(db->recordNack(*d, "1B"));
    auto other = device(301, " 02");
    // This device has no pending telegram, so its record is expected with an empty text, not with
    // NULL.
    other->lfnr = 9;
    EXPECT_TRUE(db->recordNack(*other, "1A"));

    using Row = std::vector<std::optional<std::string>>;
    EXPECT_EQ(database->query("SELECT Adresse, Telegramm, Nack_Typ FROM response_datatransfer ORDER BY Id"),
              (std::vector<Row>{{"300", " 01 2B 05 7A 01 01", "1A"}, {"300", " 01 2B 05 7A 01 01", "1B"}, {"301", "", "1A"}}));
}

TEST_F(SendQueue, PendingRowsAreReadOnceEach) {
    // Inserted out of order to show that reading sorts by LFNr. Row 3 is answered and must never
    // appear; row 2 belongs to another computer and appears only while `channelUsed` is false.
    database->exec(std::string("INSERT INTO send (LFNr, Telegramm, Antwort, Client, Counter, Computer) VALUES ") +
                   "(4, ' 00 01 00 44 01', 'empty', 5, 0, " + kComputerSql + "),"
                   "(2, ' 00 02 00 44 01', 'empty', 1, 3, 'other'),"
                   "(3, ' 00 03 00 44 01', ' 01', 1, 1, " + kComputerSql + "),"
                   "(7, ' 00 04 00 44 01', 'empty', 0, 1, " + kComputerSql + ")");
    struct Case {
        const char* name;
        int parameterRows;
        bool channelUsed;
        std::vector<int> lfnrs;
    };
    // The number of parameter rows must make no difference. A read joined with that table without
    // a condition would give every queue row three times for three parameter rows, and nothing for
    // none.
    const Case cases[] = {
        {"no parameter rows", 0, false, {2, 4, 7}},
        {"three parameter rows", 3, false, {2, 4, 7}},
        {"channel used: this computer's only", 3, true, {4, 7}},
        {"channel used, no parameter rows", 0, true, {4, 7}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the count is exactly `parameterRows` and not the sum of
        // the cases before.
        database->exec("DELETE FROM parameter");
        for (int i = 1; i <= c.parameterRows; ++i)
            database->exec("INSERT INTO parameter (Adresse, Computer) VALUES (" + std::to_string(i) + ", 'elsewhere')");
        std::vector<int> lfnrs;
        for (const SendRow& row : db->readSendRows(c.channelUsed)) lfnrs.push_back(row.lfnr);
        EXPECT_EQ(lfnrs, c.lfnrs) << c.name;
    }
    const auto rows = db->readSendRows(false);
    ASSERT_EQ(rows.size(), 3u);
    // Index 0 is LFNr 2 and index 1 is LFNr 4, so differing values show that the columns belong to
    // their own row.
    EXPECT_EQ(rows[0].telegram, " 00 02 00 44 01");
    EXPECT_EQ(rows[0].client, 1);
    EXPECT_EQ(rows[0].counter, 3);
    EXPECT_EQ(rows[0].computer, "other");
    EXPECT_EQ(rows[1].client, 5);
    EXPECT_EQ(rows[1].counter, 0);
    EXPECT_EQ(rows[1].computer, kComputer);
}

using RowFields = std::tuple<int, std::string, int, int, std::string, int>;
// Turns rows into tuples, which can be compared as whole lists; element 5 is the address.
std::vector<RowFields> fields(const std::vector<SendRow>& rows) {
    std::vector<RowFields> out;
    for (const SendRow& r : rows) out.emplace_back(r.lfnr, r.telegram, r.client, r.counter, r.computer, r.address);
    return out;
}
// The counter keeps running, so the tests use only the difference between two readings.
std::uint64_t statements() { return metrics::registry().dbStatements().load(); }

// A send round reads the three queues in one statement and hands each
// handler exactly what its own read would give; a table answered into since
// is read again, so an answered row is never handed out as pending.
TEST_F(SendQueue, ARoundReadsTheThreeQueuesOnceAndATableAnsweredSinceAgain) {
    database->exec(std::string("INSERT INTO send (LFNr, Telegramm, Antwort, Client, Counter, Computer) VALUES ") +
                   "(4, ' 00 01 00 44 01', 'empty', 5, 0, " + kComputerSql + "),"
                   "(2, ' 00 02 00 44 01', 'empty', 1, 3, 'other'),"
                   "(7, ' 00 04 00 44 01', 'empty', 0, 1, " + kComputerSql + ")");
    pendingRows("e_send", 3, 12);
    pendingRows("send_wum", 2, 5);
    database->exec("UPDATE e_send SET Antwort = ' 01' WHERE LFNr = 2");
    // The expected lists are read before the round is opened. The round ends with the loop body,
    // so the second pass again starts with reads of its own.
    for (const bool channelUsed : {true, false}) {
        SCOPED_TRACE(channelUsed ? "channel used" : "one serial line");
        const auto send = fields(db->readSendRows(channelUsed));
        const auto eqor = fields(db->readEqorSendRows(channelUsed));
        const auto wum = fields(db->readWumSendRows(channelUsed));
        // Rows 4 and 7 belong to this computer and row 2 to another: two rows with `channelUsed`,
        // three without.
        ASSERT_EQ(send.size(), channelUsed ? 2u : 3u);
        ASSERT_EQ(eqor.size(), 2u);
        EXPECT_EQ(std::get<5>(eqor[1]), 12);
        ASSERT_EQ(wum.size(), 2u);

        QueueRound round(db->queueRounds());
        // Counted from after the opening of the round: the four reads below may cost one statement
        // together.
        const std::uint64_t before = statements();
        EXPECT_EQ(fields(db->readSendRows(channelUsed)), send);
        EXPECT_EQ(fields(db->readEqorSendRows(channelUsed)), eqor);
        EXPECT_EQ(fields(db->readWumSendRows(channelUsed)), wum);
        EXPECT_EQ(fields(db->readSendRows(channelUsed)), send);  // a second step of the round
        EXPECT_EQ(statements() - before, 1u);
    }

    QueueRound round(db->queueRounds());
    ASSERT_EQ(db->readEqorSendRows(true).size(), 2u);
    // Answered after the round's read: that table is read again, the others are not.
    ASSERT_TRUE(db->answerEqorSend(" 52", "1"));
    // Taken after the answer, so its own write is not counted; the one statement allowed is the
    // new read of e_send.
    std::uint64_t before = statements();
    const auto eqor = db->readEqorSendRows(true);
    ASSERT_EQ(eqor.size(), 1u);
    EXPECT_EQ(eqor[0].lfnr, 3);
    EXPECT_EQ(db->readWumSendRows(true).size(), 2u);
    EXPECT_EQ(db->readSendRows(true).size(), 2u);
    EXPECT_EQ(statements() - before, 1u);
    // An answer still to be written keeps its row out of the round's rows as well.
    db->unwrittenAnswers().keep("send_wum", 1, " 53");
    const auto wum = db->readWumSendRows(true);
    ASSERT_EQ(wum.size(), 1u);
    EXPECT_EQ(wum[0].lfnr, 2);
    // An answer written by another thread counts the same.
    std::thread([&] { EXPECT_TRUE(db->answerSend(" 51", "7")); }).join();
    const auto send = db->readSendRows(true);
    ASSERT_EQ(send.size(), 1u);
    EXPECT_EQ(send[0].lfnr, 4);
}

// The XPort service queue is read with the command queues: a round whose
// first read is the service step's runs one statement for all four tables.
TEST_F(SendQueue, ARoundReadsTheServiceQueueWithTheCommandQueues) {
    // Only rows 3 and 6 qualify: 4 belongs to another computer and 5 is answered. The doubled
    // quote is SQL for a single one.
    database->exec(std::string("INSERT INTO Send_Service (LFNr, Telegram, Counter, Answer, Computer) VALUES ") +
                   "(3, 'it''s a job', 2, 'empty', " + kComputerSql + "), (4, 'x', 1, 'empty', 'other'),"
                   "(5, 'done', 1, 'ok', " + kComputerSql + "), (6, 'second', 0, 'empty', " + kComputerSql + ")");
    database->exec(std::string("INSERT INTO send (LFNr, Telegramm, Antwort, Client, Counter, Computer) VALUES ") +
                   "(7, ' 00 04 00 44 01', 'empty', 0, 1, " + kComputerSql + ")");
    auto jobs = [](const std::vector<ServiceQueueRow>& rows) {
        std::vector<std::tuple<int, std::string, int>> out;
        for (const ServiceQueueRow& r : rows) out.emplace_back(r.lfnr, r.telegram, r.counter);
        return out;
    };
    const auto alone = jobs(db->readServiceRows());
    ASSERT_EQ(alone, (std::vector<std::tuple<int, std::string, int>>{{3, "it's a job", 2}, {6, "second", 0}}));

    QueueRound round(db->queueRounds());
    std::uint64_t before = statements();
    EXPECT_EQ(jobs(db->readServiceRows()), alone);
    EXPECT_EQ(db->readSendRows(true).size(), 1u);
    // An empty queue is remembered as well: finding no rows must not cause another statement.
    EXPECT_EQ(db->readEqorSendRows(true).size(), 0u);
    EXPECT_EQ(statements() - before, 1u);
    // Answered since: read again alone.
    ASSERT_TRUE(db->answerServiceRow(3, " 01"));
    // Read again after the answer so that its write stays out of the count; the single statement
    // is the new read of the service queue, while `send` still comes from the round.
    before = statements();
    EXPECT_EQ(jobs(db->readServiceRows()), (std::vector<std::tuple<int, std::string, int>>{{6, "second", 0}}));
    EXPECT_EQ(db->readSendRows(true).size(), 1u);
    EXPECT_EQ(statements() - before, 1u);
}

}  // namespace
}  // namespace quelnet
