// The devices the dispatch sweep visits: the set must always hold exactly the
// records whose flag is up, and find them in table order.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "device/door_info.h"
#include "device/pending_flag.h"

namespace quelnet {
namespace {

TEST(PendingSet, NextAgreesWithALookAtEveryIndexAcrossWordBoundaries) {
    constexpr int kSize = 200;
    PendingSet set;
    set.resize(kSize);
    std::vector<bool> up(kSize);
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        const int i = static_cast<int>(random() % kSize);
        const bool v = random() % 3 != 0;
        set.mark(i, v);
        up[static_cast<std::size_t>(i)] = v;
        const int from = static_cast<int>(random() % (kSize + 1));
        const int end = static_cast<int>(random() % (kSize + 1));
        int expected = end;
        for (int k = from; k < end; ++k)
            if (up[static_cast<std::size_t>(k)]) {
                expected = k;
                break;
            }
        ASSERT_EQ(set.next(from, end), expected) << "from " << from << " end " << end;
    }
    for (int edge : {0, 63, 64, 127, 128, 199}) {
        PendingSet one;
        one.resize(kSize);
        one.mark(edge, true);
        EXPECT_EQ(one.next(0, kSize), edge);
        EXPECT_EQ(one.next(edge + 1, kSize), kSize);
        EXPECT_EQ(one.next(0, edge), edge);  // outside [0, edge): the end
    }
}

TEST(PendingFlag, AnAttachedRecordKeepsItsIndexMarkedAsItsFlagChanges) {
    PendingSet set;
    set.resize(3);
    CDoorInfo a, b;
    b.sendPending = true;  // up before it joins the table
    a.sendPending.attach(&set, 0);
    b.sendPending.attach(&set, 2);
    EXPECT_FALSE(set.marked(0));
    EXPECT_TRUE(set.marked(2));

    a.waiting = a.sendPending = true;  // chained, as the engine writes it
    EXPECT_TRUE(a.waiting);
    EXPECT_TRUE(set.marked(0));
    a.sendPending = true;  // unchanged: still marked once
    b.sendPending = false;
    EXPECT_EQ(set.next(0, 3), 0);
    EXPECT_EQ(set.next(1, 3), 3);

    // A copy is a value: changing it leaves the table alone.
    PendingFlag copy = a.sendPending;
    copy = false;
    EXPECT_TRUE(a.sendPending);
    EXPECT_TRUE(set.marked(0));
}

}  // namespace
}  // namespace quelnet
