#pragma once
// Base of the table-operation tests: a CQorDb logged in to a fresh test
// database under a computer name that must be escaped, and device records.
#include <memory>
#include <string>

#include "base/settings.h"
#include "db/qor_db.h"
#include "device/door_info.h"
#include "tests/db/db_fixture.h"

namespace quelnet::test {

class TablesTest : public DbTest {
protected:
    // This computer's name, as stored and as an SQL literal of the test.
    static constexpr const char* kComputer = "pc'1\\";
    static constexpr const char* kComputerSql = "'pc\\'1\\\\'";

    void SetUp() override {
        DbTest::SetUp();
        setSetting("Quelnet", "ComputerName", kComputer);
        db = std::make_unique<CQorDb>();
        ASSERT_TRUE(db->openConnection()) << output->text();
        ASSERT_TRUE(db->useDatabase(database->name()));
    }
    void TearDown() override {
        db.reset();
        DbTest::TearDown();
    }

    // A device with the 1-based address number `number`.
    static std::unique_ptr<CDoorInfo> device(int number, const std::string& gk, const std::string& firmware = "1.0") {
        auto d = std::make_unique<CDoorInfo>();
        d->setAddressText(deviceAddressTextOf(number));
        d->gk = gk;
        d->firmware = firmware;
        return d;
    }
    // Column 1 of every row of the query; NULL as "NULL".
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        for (const auto& row : database->query(sql)) out.push_back(row.at(0).value_or("NULL"));
        return out;
    }

    std::unique_ptr<CQorDb> db;
};

}  // namespace quelnet::test
