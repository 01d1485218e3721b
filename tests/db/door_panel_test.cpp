// Door panels over the real driver: button presses queue the linked door's
// command, RW41 door states set door buttons and module lamps, timed remote
// releases end by themselves, panel module states are sent when they change.
#include <gtest/gtest.h>

#include "base/messages.h"
#include "db/door_panel.h"
#include "platform/clock.h"
#include "telegram/qor_telegram.h"
#include "tests/db/tables_fixture.h"

namespace quelnet {
namespace {

using Row = std::vector<std::optional<std::string>>;

class DoorPanel : public test::TablesTest {
protected:
    void SetUp() override {
        TablesTest::SetUp();
        Clock::freeze(makeLocalTime(2026, 3, 14, 9, 26, 53));
    }
    CDoorInfo& add(int number, const std::string& gk) {
        records.push_back(device(number, gk));
        return *records.back();
    }
    CQorDb::DeviceLookup lookup() {
        return [this](const std::string& text) -> CDoorInfo* {
            for (auto& r : records)
                if (r->addressText() == text) return r.get();
            return nullptr;
        };
    }
    // A door: identity, parameters (N100, N101, N138) and button links.
    void door(int number, const char* gk, const char* links, int n100 = 0, int n101 = 0, int n138 = 0) {
        const std::string n = std::to_string(number);
        database->exec("INSERT INTO ausweisdatei (Adresse, GK) VALUES (" + n + ", '" + gk + "')");
        database->exec("INSERT INTO parameter (Adresse, Computer, N100, N101, N138) VALUES (" + n + ", 'pc''door', " +
                       std::to_string(n100) + ", " + std::to_string(n101) + ", " + std::to_string(n138) + ")");
        database->exec("INSERT INTO doorpanel_param (Address, ButtonLinkA1, ButtonLinkA2, ButtonLinkA3, ButtonLinkA4) "
                       "VALUES (" + n + ", " + links + ")");
    }
    void link(int id, int module, int doorNumber, const char* rw41 = "NULL") {
        database->exec("INSERT INTO tableau (ID, TeAddress, DoorAddress, Rw41Address) VALUES (" + std::to_string(id) +
                       ", " + std::to_string(module) + ", " + std::to_string(doorNumber) + ", " + rw41 + ")");
    }
    std::vector<Row> sendRows() {
        return database->query("SELECT Telegramm, Computer FROM send ORDER BY LFNr");
    }
    std::vector<Row> commands() {
        return database->query("SELECT Adresse, Command, AlertSource FROM historie ORDER BY LfNr");
    }
    std::string v(const CDoorInfo& d, const char* data) { return d.makeTelegram('V', data)->hexText(); }

    std::vector<std::unique_ptr<CDoorInfo>> records;
};

TEST(DoorPanelTexts, ButtonAndNibbleTexts) {
    EXPECT_EQ(buttonBitText(0, 2), " 00 00");
    EXPECT_EQ(buttonBitText(3, 2), " 04 00");
    EXPECT_EQ(buttonBitText(3, 32), " 04 00 00");
    EXPECT_EQ(buildPanelCommand(32, 3, {1, 2, 3, 4}), " 04 00 00 00");
    EXPECT_EQ(buildPanelCommand(2, 9, {1, 2, 3, 4}), " 00 00");
    EXPECT_EQ(buttonNibbleText(2, 1), "20");
    EXPECT_EQ(buttonNibbleText(4, 0), "08");
    EXPECT_EQ(paramNibbleText(0, {0, 0, 107, 107}), "04");
    EXPECT_EQ(paramNibbleText(1, {0, 0, 0, 0}), "");
    // A falling release bit of an RW41 door: the high nibble of the 107 parameter.
    EXPECT_EQ(buildDoorStateCommand(2, 0x02, {0, 0, 3, 0}, {0, 107, 0, 0}, 1), " 04 20");
    EXPECT_EQ(buildDoorStateCommand(33, 0x01, {0, 0, 0, 0}, {107, 0, 0, 0}, 0), " 00 01 00");
}

TEST_F(DoorPanel, ButtonPressQueuesTheLinkedDoorsCommand) {
    CDoorInfo& panel = add(20, " 07");
    CDoorInfo& d = add(5, " 02");
    door(5, " 02", "1, 2, 4, 3");
    link(1, 20, 5);
    const auto press = [&](int module, int button) {
        return QorTelegram(format(" 00 13 01 76 07 %02X %02X", module, button));
    };

    // Bit 0, N100 0: link value 2 (second link); a release without a first phase.
    EXPECT_TRUE(db->sendCommand(panel, press(1, 0x01), lookup()));
    EXPECT_EQ(sendRows(), (std::vector<Row>{{v(d, " 02 00"), "pc'door"}}));
    EXPECT_EQ(commands(), (std::vector<Row>{{"5", " 02 00", "7"}}));
    EXPECT_EQ(d.deleteMark, 1);
    EXPECT_EQ(d.releaseMark, 1);
    EXPECT_TRUE(d.releasePhase1Done);
    EXPECT_FALSE(d.releasePhase2Done);

    // Bit 1: link value 4 (third link); the release mark is cleared.
    EXPECT_TRUE(db->sendCommand(panel, press(1, 0x02), lookup()));
    EXPECT_EQ(sendRows().back(), (Row{v(d, " 04 00"), "pc'door"}));
    EXPECT_EQ(d.releaseMark, 0);

    // Button byte 0 only clears the release mark; another module has no row.
    d.releaseMark = 1;
    EXPECT_TRUE(db->sendCommand(panel, press(1, 0x00), lookup()));
    EXPECT_EQ(d.releaseMark, 0);
    EXPECT_FALSE(db->sendCommand(panel, press(2, 0x01), lookup()));
    EXPECT_EQ(sendRows().size(), 2u);
    EXPECT_EQ(commands().size(), 2u);

    // A door the gateway does not serve.
    link(3, 20, 9);
    EXPECT_FALSE(db->sendCommand(panel, press(3, 0x01), lookup()));
    EXPECT_TRUE(output->contains(std::string(messageText(9015))));
    EXPECT_EQ(sendRows().size(), 2u);
}

TEST_F(DoorPanel, Rw41DoorStateSetsDoorButtonsAndModuleLamps) {
    CDoorInfo& rw41 = add(30, " 08");
    CDoorInfo& d = add(5, " 02");
    CDoorInfo& m1 = add(20, " 07");
    CDoorInfo& m2 = add(21, " 07");
    door(5, " 02", "0, 0, 3, 4", 0, 0, 107);
    link(1, 20, 5, "30");
    link(0, 21, 6, "30");  // door 6 is not served: its row is skipped

    // Bits 1 (door state 3) and 2 (lamp): the door's third button, lamp 08 on both modules.
    db->updateRw41Panel(rw41, QorTelegram(" 00 1D 01 58 08 06"), lookup());
    EXPECT_EQ(d.doorStateB, 1);
    EXPECT_EQ(d.doorStateA, 0);
    EXPECT_EQ(sendRows(), (std::vector<Row>{{v(d, " 04 00"), "pc'door"},
                                            {v(m1, " 08 00"), test::TablesTest::kComputer},
                                            {v(m2, " 08 00"), test::TablesTest::kComputer}}));
    EXPECT_EQ(commands(), (std::vector<Row>{{"5", " 04 00", "8"}, {"20", "08 00", "8"}, {"21", "08 00", "8"}}));
    EXPECT_EQ(m1.lampMark, 1);

    // Lamp off while the first module's lamp is on: history 10 00, and 00 00
    // to it and to every module after it; the door's text is 00 00: nothing.
    m2.lampMark = 0;
    database->exec("DELETE FROM send");
    database->exec("DELETE FROM historie");
    db->updateRw41Panel(rw41, QorTelegram(" 00 1D 01 58 08 00"), lookup());
    EXPECT_EQ(sendRows(), (std::vector<Row>{{v(m1, " 00 00"), test::TablesTest::kComputer},
                                            {v(m2, " 00 00"), test::TablesTest::kComputer}}));
    EXPECT_EQ(commands(), (std::vector<Row>{{"20", "10 00", "8"}}));
    EXPECT_EQ(m1.lampMark, 0);

    // A module lamp by its address number.
    database->exec("DELETE FROM send");
    CDoorInfo& m8 = add(8, " 07");
    EXPECT_TRUE(db->setPanelLamp(7, 5, lookup()));
    EXPECT_EQ(sendRows(), (std::vector<Row>{{" 00 07 00 56 01 05 00", test::TablesTest::kComputer}}));
    EXPECT_EQ(m8.deleteMark, 1);
    EXPECT_FALSE(db->setPanelLamp(99, 5, lookup()));
}

TEST_F(DoorPanel, TimedRemoteReleaseEndsAfterItsTwoPhases) {
    const auto t0 = Clock::now();
    CDoorInfo& panel = add(20, " 07");
    CDoorInfo& d = add(5, " 02");
    door(5, " 02", "1, 2, 3, 4", 5, 10);
    link(1, 20, 5, "30");

    ASSERT_TRUE(db->sendCommand(panel, QorTelegram(" 00 13 01 76 07 01 01"), lookup()));
    EXPECT_EQ(sendRows().back()[0], v(d, " 01 00"));  // N100 not 0: link value 1
    struct Step {
        int second;
        bool result;
        size_t rows;
        const char* last;
    };
    const Step steps[] = {{1, true, 1, " 01 00"}, {5, true, 2, " 02 00"}, {6, true, 2, " 02 00"},
                          {10, true, 3, " 04 00"}, {30, false, 3, " 04 00"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.second);
        Clock::freeze(t0 + std::chrono::seconds(s.second));
        EXPECT_EQ(db->checkReleaseTimes(d), s.result);
        const auto rows = sendRows();
        ASSERT_EQ(rows.size(), s.rows);
        EXPECT_EQ(rows.back()[0], v(d, s.last));
    }
    EXPECT_EQ(d.releaseMark, 0);
    EXPECT_EQ(commands(), (std::vector<Row>{{"5", " 01 00", "7"}, {"5", " 02 00", "7"}, {"5", " 04 00", "7"}}));

    // N100 25500: the first phase never ends, N101 25500: the mark stays.
    database->exec("UPDATE parameter SET N100 = 25500, N101 = 25500 WHERE Adresse = 5");
    ASSERT_TRUE(db->sendCommand(panel, QorTelegram(" 00 13 01 76 07 01 01"), lookup()));
    Clock::freeze(t0 + std::chrono::hours(30));
    const size_t before = sendRows().size();
    EXPECT_TRUE(db->checkReleaseTimes(d));
    EXPECT_EQ(sendRows().size(), before);
    EXPECT_EQ(d.releaseMark, 1);
}

TEST_F(DoorPanel, PanelStatesAreSentWhenChangedAndModulesOutsideTheRangeIgnored) {
    CDoorInfo& panel = add(20, " 07");
    panel.timeLiveRW87 = 60;
    panel.firstMainStatus = 1;
    panel.rw87Time = Clock::seconds();
    database->exec("INSERT INTO ausweisdatei (Adresse, GK) VALUES (5, ' 02'), (6, ' 02'), (7, ' 02'), (8, ' 02')");
    database->exec("INSERT INTO status (Adresse, Telegramm, AddressInt) VALUES (' 00 04', ' 00 04 01 58 02 12 34 56', 5), "
                   "(' 00 05', ' 00 05 01 58 02 AA BB', 6), (' 00 06', ' 00 06 01 58 02 CC DD', 7), "
                   "(' 00 07', ' 00 00 00 00 00 00 00', 8)");
    link(2, 20, 5);
    link(7, 20, 6);   // no such module on a panel
    link(-1, 20, 7);  // nor this one
    link(3, 20, 8);   // a door without status
    const std::vector<Row> sent{{" 00 13 00 78 01 02 12 34", test::TablesTest::kComputer}};

    EXPECT_TRUE(db->sendPanelStates(panel));
    EXPECT_EQ(sendRows(), sent);
    EXPECT_TRUE(db->sendPanelStates(panel));
    EXPECT_EQ(sendRows(), sent);  // unchanged: not sent again
    database->exec("UPDATE status SET Telegramm = ' 00 04 01 58 02 12 35' WHERE AddressInt = 5");
    db->sendPanelStates(panel);
    EXPECT_EQ(sendRows().back()[0], " 00 13 00 78 01 02 12 35");
    EXPECT_EQ(sendRows().size(), 2u);
    // Every TimeLiveRW87 seconds the state is sent anyway.
    Clock::freeze(Clock::now() + std::chrono::seconds(60));
    db->sendPanelStates(panel);
    EXPECT_EQ(sendRows().size(), 3u);
    EXPECT_EQ(panel.rw87Time, Clock::seconds());

    // Without a first main status nothing is done.
    panel.firstMainStatus = 0;
    EXPECT_FALSE(db->sendPanelStates(panel));
}

}  // namespace
}  // namespace quelnet
