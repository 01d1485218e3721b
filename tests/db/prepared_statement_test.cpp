// Statements prepared once per login and executed with bound values, over the
// real driver: values of every kind arrive at the server exactly as given,
// the text is prepared on the server once, and a statement whose connection
// the server killed is prepared again after the reconnect.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/qor_db.h"
#include "tests/db/db_fixture.h"

namespace quelnet {
namespace {

using test::DbTest;

class Prepared : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_TRUE(db.openConnection()) << output->text();
        ASSERT_TRUE(db.useDatabase(database->name()));
    }
    // Server-side prepares and executions of the gateway's session since
    // the last call, without those of this reading itself (the driver runs
    // an unprepared statement as a prepared one, too).
    std::pair<long, long> sessionStatements() {
        auto read = [&] {
            ScopedStatement st(db);
            SqlResult r = db.executeSelect(
                st.get(), "SHOW SESSION STATUS WHERE Variable_name IN ('Com_stmt_prepare', 'Com_stmt_execute')");
            std::pair<long, long> counts{-1, -1};
            while (r.fetch()) {
                const std::string name = r.getString(1);
                (name == "Com_stmt_prepare" ? counts.first : counts.second) = std::stol(r.getString(2));
            }
            EXPECT_GE(counts.first, 0);
            return counts;
        };
        if (!last_) {
            const auto first = read();
            const auto second = read();
            readingCost_ = {second.first - first.first, second.second - first.second};
            last_ = second;
        }
        const auto now = read();
        const std::pair<long, long> since{now.first - last_->first - readingCost_.first,
                                          now.second - last_->second - readingCost_.second};
        last_ = now;
        return since;
    }
    std::optional<std::pair<long, long>> last_;
    std::pair<long, long> readingCost_{};
    CQorDb db;
};

std::string everyAsciiCharacter() {
    std::string text;
    for (int c = 1; c < 128; ++c) text += static_cast<char>(c);
    return text;
}

TEST_F(Prepared, BoundTextArrivesExactlyAsGiven) {
    const std::vector<std::string> texts{
        "",
        "it's",
        "\\",
        "\\'",
        "a\\' OR '1'='1",
        "'); DELETE FROM Monitor; -- ",
        "\"double\" `back` %_ ?",
        "Tür \xc3\xa4\xc3\xb6 \xe2\x82\xac",
        everyAsciiCharacter(),
    };
    for (const std::string& text : texts) {
        {
            PreparedRows r = db.selectPrepared("SELECT ?, CHAR_LENGTH(?)", {text, text});
            ASSERT_TRUE(r.fetch()) << output->text();
            EXPECT_EQ(r.getString(1), text);
        }
        ASSERT_EQ(db.executePrepared("INSERT INTO Monitor ( Computer, text, Lfnr ) VALUES (?, ?, NULL)", {"pc", text}),
                  SQL_SUCCESS);
    }
    const auto rows = database->query("SELECT text FROM Monitor ORDER BY LfNr");
    ASSERT_EQ(rows.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(rows[i][0]) << i;
        EXPECT_EQ(*rows[i][0], texts[i]) << i;
    }
    // Integers and NULL.
    PreparedRows r = db.selectPrepared("SELECT ? + 1, ? IS NULL, ?", {2147483647LL * 4, SqlValue::null(), -5});
    ASSERT_TRUE(r.fetch());
    EXPECT_EQ(r.getString(1), "8589934589");
    EXPECT_EQ(r.getInt(2), 1);
    EXPECT_EQ(r.getInt(3), -5);
}

TEST_F(Prepared, EachTextIsPreparedOnTheServerOnce) {
    sessionStatements();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(db.updatePrepared("UPDATE dbversion SET Version = ?", {std::to_string(i)}));
        PreparedRows r = db.selectPrepared("SELECT Version FROM dbversion WHERE ? > 0", {1});
        ASSERT_TRUE(r.fetch());
        EXPECT_EQ(r.getString(1), std::to_string(i));
    }
    EXPECT_EQ(sessionStatements(), std::make_pair(2L, 40L));
    EXPECT_EQ(db.preparedCount(), 2u);
}

TEST_F(Prepared, AFailedStatementIsReportedAndPreparedAgain) {
    EXPECT_NE(db.executePrepared("INSERT INTO gone (x) VALUES (?)", {1}), SQL_SUCCESS);
    EXPECT_TRUE(output->contains("executeQuery().SQLExecDirect()"));
    EXPECT_TRUE(output->contains("Query: INSERT INTO gone (x) VALUES (?)"));
    EXPECT_TRUE(db.isConnected());
    EXPECT_EQ(db.preparedCount(), 0u);
    database->exec("CREATE TABLE gone (x INT)");
    EXPECT_EQ(db.executePrepared("INSERT INTO gone (x) VALUES (?)", {1}), SQL_SUCCESS);
    // A table changed under a prepared statement: the server prepares it again by itself.
    database->exec("ALTER TABLE gone ADD COLUMN y INT");
    EXPECT_EQ(db.executePrepared("INSERT INTO gone (x) VALUES (?)", {2}), SQL_SUCCESS) << output->text();
    EXPECT_EQ(database->count("gone"), 2);
}

TEST_F(Prepared, PreparedAgainAfterTheServerKilledTheConnection) {
    const std::string text = "UPDATE dbversion SET Version = ?";
    auto killSession = [&] {
        std::string id;
        {
            ScopedStatement st(db);
            SqlResult r = db.executeSelect(st.get(), "SELECT CONNECTION_ID()");
            ASSERT_TRUE(r.fetch());
            id = r.getString(1);
        }
        database->exec("KILL CONNECTION " + id);
    };
    ASSERT_TRUE(db.updatePrepared(text, {"1"}));

    // Another statement finds the connection gone: after the reconnect the
    // prepared statement runs at once, on the new login.
    killSession();
    EXPECT_FALSE(db.execute("SELECT 1"));
    EXPECT_FALSE(db.isConnected());
    ASSERT_TRUE(db.reconnect(database->name())) << output->text();
    EXPECT_EQ(db.preparedCount(), 0u);
    sessionStatements();
    ASSERT_TRUE(db.updatePrepared(text, {"2"})) << output->text();
    EXPECT_TRUE(db.isConnected());
    EXPECT_EQ(database->scalar("SELECT Version FROM dbversion"), "2");

    // The prepared statement itself finds it gone.
    killSession();
    EXPECT_FALSE(db.updatePrepared(text, {"3"}));
    EXPECT_FALSE(db.isConnected());
    ASSERT_TRUE(db.reconnect(database->name())) << output->text();
    sessionStatements();
    ASSERT_TRUE(db.updatePrepared(text, {"4"})) << output->text();
    ASSERT_TRUE(db.updatePrepared(text, {"5"}));
    EXPECT_EQ(database->scalar("SELECT Version FROM dbversion"), "5");
    EXPECT_EQ(sessionStatements(), std::make_pair(1L, 2L));
    EXPECT_EQ(db.preparedCount(), 1u);
}

// A batch of monitor lines goes in chunks of the prepared sizes: every line
// arrives, in order, whatever the size of the batch.
TEST_F(Prepared, MonitorBatchesOfAnySizeArriveInOrder) {
    for (const int lines : {1, 16, 17, 200}) {
        database->exec("DELETE FROM Monitor");
        db.holdMonitor();
        for (int i = 0; i < lines; ++i) db.writeMonitor("line '" + std::to_string(i) + "\\");
        db.releaseMonitor();
        const auto rows = database->query("SELECT text FROM Monitor ORDER BY LfNr");
        ASSERT_EQ(rows.size(), static_cast<size_t>(lines)) << lines;
        for (int i = 0; i < lines; ++i) EXPECT_EQ(rows[static_cast<size_t>(i)][0], "line '" + std::to_string(i) + "\\") << i;
    }
    // 1 to 16 rows, 32, 64 and 128: the shapes of the insert, besides the trim's select.
    EXPECT_LE(db.preparedCount(), 19u + 1u);
}

}  // namespace
}  // namespace quelnet
