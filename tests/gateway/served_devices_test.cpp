// The list of the devices a handler serves, kept up to date from the table's
// changes: it must always equal a walk over every record.
#include <gtest/gtest.h>

#include <random>

#include "gateway/served_devices.h"

namespace quelnet {
namespace {

using V = std::vector<int>;

struct Table {
    std::vector<bool> kind;  // served or not, per record
    std::uint64_t generation = 0;
    ServedDevices served;
    const V& list() {
        return served.list(static_cast<int>(kind.size()), generation,
                           [&](int i) { return static_cast<bool>(kind[static_cast<std::size_t>(i)]); });
    }
    V walk() const {
        V out;
        for (std::size_t i = 0; i < kind.size(); ++i)
            if (kind[i]) out.push_back(static_cast<int>(i));
        return out;
    }
};

TEST(ServedDevices, FollowsAppendedChangedAndDestroyedRecords) {
    Table t;
    t.kind = {false, true, false, true};
    EXPECT_EQ(t.list(), (V{1, 3}));
    const std::uint64_t looked = t.served.looks();
    EXPECT_EQ(t.list(), (V{1, 3}));
    EXPECT_EQ(t.served.looks(), looked);  // nothing changed: no record looked at
    t.kind[2] = true;                     // becomes the handler's: told
    t.kind[3] = false;                    // stops being it: told
    t.served.changed(2);
    t.served.changed(3);
    t.served.changed(2);  // told twice, looked at once
    t.kind.push_back(true);
    t.served.changed(4);  // not looked at yet: comes as an appended record
    EXPECT_EQ(t.list(), (V{1, 2, 4}));
    EXPECT_EQ(t.served.looks(), looked + 3);
    // The table destroyed and filled again with as many records.
    t.kind = {true, false, false, false, false};
    ++t.generation;
    EXPECT_EQ(t.list(), V{0});
}

TEST(ServedDevices, EqualsAWalkOverEveryRecordThroughRandomChanges) {
    std::mt19937 random(34);
    Table t;
    for (int step = 0; step < 2000; ++step) {
        const unsigned what = random() % 10;
        if (what < 6 && !t.kind.empty()) {
            const std::size_t i = random() % t.kind.size();
            t.kind[i] = !t.kind[i];
            t.served.changed(static_cast<int>(i));
        } else if (what < 9) {
            t.kind.push_back(random() % 2 == 0);
        } else {
            t.kind.assign(random() % 8, false);
            ++t.generation;
        }
        if (random() % 3 == 0) {
            ASSERT_EQ(t.list(), t.walk()) << "step " << step;
        }
    }
}

}  // namespace
}  // namespace quelnet
