// The server lock of a standby pair on the private MariaDB: two lock
// connections as the two gateways of a pair hold them. The server decides
// who holds the lock; one connection ends the other and takes it.
#include "db/server_lock.h"

#include <gtest/gtest.h>

#include "base/settings.h"
#include "tests/db/db_fixture.h"

namespace quelnet {
namespace {

class ServerLockTest : public test::DbTest {
protected:
    void SetUp() override {
        test::DbTest::SetUp();
        database->exec("INSERT INTO communication (Computer, Watchdog, WatchdogInterval) VALUES ('door-pc', '20261218050000', 2000)");
    }
    bool open(ServerLock& lock) { return lock.open(database->name()); }
};

TEST_F(ServerLockTest, OneHoldsTheOtherEndsItAndTakesIt) {
    ServerLock first("door-pc");
    ServerLock second("door-pc");
    ASSERT_TRUE(open(first)) << output->text();
    ASSERT_TRUE(open(second));
    ASSERT_NE(first.connectionId(), second.connectionId());

    // Free: the standby sees no holder and the row as it stands.
    auto look = second.look();
    ASSERT_TRUE(look);
    EXPECT_EQ(look->holder, 0);
    EXPECT_EQ(look->published, 0);
    EXPECT_EQ(look->stamp, "20261218050000");
    EXPECT_EQ(look->watchdogMs, 2000);

    ASSERT_TRUE(first.tryTake());
    EXPECT_TRUE(first.stillHeld());
    EXPECT_FALSE(second.tryTake());
    EXPECT_FALSE(second.stillHeld());
    ASSERT_TRUE(first.publish("pc-a"));
    EXPECT_EQ(database->scalar("SELECT ServedBy FROM communication WHERE Computer = 'door-pc'"), "pc-a");
    look = second.look();
    ASSERT_TRUE(look);
    EXPECT_EQ(look->holder, first.connectionId());
    EXPECT_EQ(look->published, first.connectionId());

    // The standby ends the holder's connection; the server frees the lock.
    ASSERT_TRUE(second.endConnection(look->holder)) << output->text();
    ASSERT_TRUE(second.tryTake(5));
    EXPECT_TRUE(second.stillHeld());
    // The ended holder's cheap check says lost; it cannot take the lock back.
    EXPECT_FALSE(first.stillHeld());
    EXPECT_FALSE(first.tryTake());
    ASSERT_TRUE(second.publish("pc-b"));
    EXPECT_EQ(database->scalar("SELECT LockConnection FROM communication WHERE Computer = 'door-pc'"),
              std::to_string(second.connectionId()));
}

TEST_F(ServerLockTest, ALockEndsWithItsConnectionAndAReleaseFreesIt) {
    ServerLock a("door-pc");
    ServerLock b("door-pc");
    ASSERT_TRUE(open(a));
    ASSERT_TRUE(open(b));
    ASSERT_TRUE(a.tryTake());
    a.close();  // the holder went away
    ASSERT_TRUE(b.tryTake(5));
    EXPECT_TRUE(b.release());
    EXPECT_FALSE(b.stillHeld());
    ASSERT_TRUE(open(a));
    EXPECT_TRUE(a.tryTake());
    // A lock of another computer is another lock; its own connection is never ended.
    ServerLock other("other-pc");
    ASSERT_TRUE(open(other));
    EXPECT_TRUE(other.tryTake());
    EXPECT_FALSE(other.endConnection(other.connectionId()));
    EXPECT_FALSE(other.endConnection(0));
}

TEST(ServerLockName, LongNamesAreCutToTheServersLimitAndStayApart) {
    EXPECT_EQ(ServerLock::lockName("door-pc"), "quelnet:door-pc");
    std::string longA(101, 'x');
    std::string longB(101, 'x');
    longA.back() = 'a';
    longB.back() = 'b';
    const std::string a = ServerLock::lockName(longA);
    const std::string b = ServerLock::lockName(longB);
    EXPECT_LE(a.size(), 64u);
    EXPECT_LE(b.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, ServerLock::lockName(longA));
}

}  // namespace
}  // namespace quelnet
