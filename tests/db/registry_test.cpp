// Device registry over the real driver: the device list, device identity,
// LON nodes, XPort adapters and remote ids.
#include <gtest/gtest.h>

#include "base/settings.h"
#include "db/qor_db.h"
#include "tests/db/db_fixture.h"

namespace quelnet {
namespace {

// Checks how the registry tables are joined into device rows and how nodes, adapters and remote
// ids are written back to them. Each test starts from a connected session under a computer name
// containing a quote and a backslash, so every statement that uses the name also tests its
// escaping. The Communication parameter set in SetUp decides which channels count, and some tests
// change it midway to compare the results. Rows are seeded and verified through the separate
// database handle, so a write by db is judged by what the server really stored.
class Registry : public test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        setSetting("Quelnet", "ComputerName", "pc'1\\");  // a name that must be escaped
        ASSERT_TRUE(db.openConnection()) << output->text();
        ASSERT_TRUE(db.useDatabase(database->name()));
        setParam("Communication", "3");
        // The same name as above, written out by hand as an SQL literal: the server reads
        // 'pc\'1\\' as pc'1\. The seeded rows match this computer only if both spellings agree.
        me = "'pc\\'1\\\\'";
    }
    // Of the eight parameter rows, five belong in this computer's list. Address 0 is not allowed,
    // 257 has an all-zero LON address and 300 belongs to another computer.
    void addDevices() {
        database->exec("INSERT INTO parameter (Adresse, LON, Computer) VALUES "
                       "(0, ' 00 00 00 00 00 09', " + me + "),"
                       "(1, ' 00 00 00 00 00 01', " + me + "),"
                       "(2, 'AA-BB-CC-00-00-02', " + me + "),"
                       "(3, 'AA-BB-CC-00-00-03', " + me + "),"
                       "(5, ' 00 00 00 00 00 04', " + me + "),"
                       "(256, ' 00 00 00 00 00 07', " + me + "),"
                       "(257, ' 00 00 00 00 00 00', " + me + "),"
                       "(300, ' 00 00 00 00 00 05', 'other')");
        database->exec("INSERT INTO ausweisdatei (Adresse, uidCpu, subDevice, Firmware, GK, ioHbq) VALUES "
                       "(1, ' 01 02 03 04', 1, '4.2', ' 02', 3), (5, ' 05 00 00 00', 2, '1.0', ' 21', 0)");
        database->exec("INSERT INTO xportdoors (MacAddress, ipAddress) VALUES "
                       "('AA-BB-CC-00-00-02', '10.0.0.2'), ('AA-BB-CC-00-00-03', '10.0.0.3')");
        database->exec("INSERT INTO gsmdoors (Address, Number) VALUES (3, '+49301234')");
        // The second row carries the LON address of device 5 but is filed under address 4, the
        // address of the first sub-device on that node.
        database->exec("INSERT INTO neuelonadressen (Address, LONAdresse, COMx, ProgId) VALUES "
                       "(1, ' 00 00 00 00 00 01', 3, ' 90 00 3A 05 01 84 04 02'), (4, ' 00 00 00 00 00 04', 2, 'P4')");
    }
    CQorDb db;
    std::string me;  // this computer as an SQL literal
};

TEST_F(Registry, DeviceListOfThisComputer) {
    addDevices();
    std::vector<int> handedOver;
    // The callback receives the devices during loading, in the same ascending order as the
    // returned list. Address 0 is reported in the output and never handed over.
    const auto devices = db.loadDevices(true, [&](const DeviceRow& d) { handedOver.push_back(d.addressNumber); });
    ASSERT_EQ(devices.size(), 5u) << output->text();
    EXPECT_EQ(handedOver, (std::vector<int>{1, 2, 3, 5, 256}));
    EXPECT_TRUE(output->contains("Adr: 0000 - unzulässige Adresse in DB"));

    const DeviceRow& lon = devices[0];
    // The text is the address minus one as two hex bytes, high byte first: 1 gives 00 00, and 256
    // gives 255, that is 00 FF.
    EXPECT_EQ(lon.addressText, " 00 00");
    EXPECT_EQ(lon.channelAddress, " 00 00 00 00 00 01");
    EXPECT_EQ(lon.channelKind, kChannelLon);
    EXPECT_EQ(lon.uidCpu, " 01 02 03 04");
    EXPECT_EQ(lon.subDevice, 1);
    EXPECT_EQ(lon.comx, 3);
    EXPECT_EQ(lon.progId, " 90 00 3A 05 01 84 04 02");
    EXPECT_TRUE(output->contains("Verbinde eine Tür : Türadresse = 00001; NET_ID =  00 00 00 00 00 01:5; DN = 1; CPU_ID = 01 02 03 04; "));

    EXPECT_EQ(devices[1].channelAddress, "10.0.0.2");  // the IP address wins over the LON field
    EXPECT_EQ(devices[1].channelKind, kChannelLan);
    // Device 3 has a row in xportdoors and one in gsmdoors, so this also fixes the order of
    // precedence between the two.
    EXPECT_EQ(devices[2].channelAddress, "+49301234");  // the telephone number wins over both
    EXPECT_EQ(devices[2].channelKind, kChannelGsm);
    // A second sub-device shares the LON node of the first (address - (subDevice - 1)).
    EXPECT_EQ(devices[3].subDevice, 2);
    // Device 5 is sub-device 2, so its node is looked up under 5 - (2 - 1) = 4, where COMx is 2
    // and the program id is P4.
    EXPECT_EQ(devices[3].comx, 2);
    EXPECT_EQ(devices[3].progId, "P4");
    EXPECT_EQ(devices[4].addressNumber, 256);
    EXPECT_EQ(devices[4].addressText, " 00 FF");
}

TEST_F(Registry, WithoutChannelAddressesOrChannelUse) {
    addDevices();
    setParam("Communication", "0");
    auto devices = db.loadDevices(true);
    ASSERT_EQ(devices.size(), 5u);
    for (const auto& d : devices) {
        // The missing address is the text NULL, not an empty string, and callers have to compare
        // against that.
        EXPECT_EQ(d.channelAddress, "NULL");
        EXPECT_EQ(d.channelKind, kChannelNone);
    }
    // Without the channel-used flag every device of the table is listed.
    devices = db.loadDevices(false);
    // Eight rows were inserted, so only one is still held back, which fits the inadmissible
    // address 0.
    EXPECT_EQ(devices.size(), 7u);
}

TEST_F(Registry, OneDevice) {
    addDevices();
    auto d = db.loadDevice(3);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->channelKind, kChannelGsm);
    EXPECT_EQ(d->addressText, " 00 02");
    EXPECT_FALSE(db.loadDevice(300));  // another computer's
    EXPECT_FALSE(db.loadDevice(257));  // not reachable
    setParam("Communication", "0");
    // With Communication 0 the device of the other computer is found too, although the same call
    // returned nothing above.
    d = db.loadDevice(300);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->channelAddress, "NULL");

    const auto info = db.readDeviceInfo(1);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->firmware, "4.2");
    EXPECT_EQ(info->gk, " 02");
    EXPECT_EQ(info->ioHbq, 3);
    // Device 2 is in parameter but has no row in ausweisdatei, so there is no device info for it.
    EXPECT_FALSE(db.readDeviceInfo(2));

    // Worked out: 0x08 >> 2 is 2, masked with 3 it stays 2, and plus 1 it is stored as 3.
    db.setDeviceSubDoor(1, 2, 0x08);   // ((0x08 >> 2) & 3) + 1
    EXPECT_EQ(database->scalar("SELECT DeviceSubDoor FROM ausweisdatei WHERE Adresse = 1"), "3");
    // 33 is 0x21, the GK value seeded for device 5. Without the exception, 0x0C would be stored as
    // ((12 >> 2) & 3) + 1 = 4 instead of leaving the column NULL.
    db.setDeviceSubDoor(5, 33, 0x0C);  // EQor devices are left alone
    EXPECT_EQ(database->scalar("SELECT DeviceSubDoor FROM ausweisdatei WHERE Adresse = 5"), "NULL");
}

TEST_F(Registry, LonNodesAreRegisteredOnceAndUpdated) {
    // The quote and the backslash must survive both the insert and the later lookup by this
    // address.
    const std::string node = " 00 11 'x\\ 33";
    ASSERT_TRUE(db.registerLonNode(node, " 90 00 3A", "host-1"));
    auto rows = database->query("SELECT Computer, Remote_ID, timeStamp, ProgId, COMx, LONAdresse FROM neuelonadressen");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "pc'1\\");
    EXPECT_EQ(rows[0][1], "host-1");
    EXPECT_TRUE(test::isTimeStampText(rows[0][2]));
    EXPECT_EQ(rows[0][3], " 90 00 3A");
    EXPECT_EQ(rows[0][4], "1");
    EXPECT_EQ(rows[0][5], node);

    // The node address is the key: a second registration overwrites host and program id in the
    // existing row instead of adding another.
    ASSERT_TRUE(db.registerLonNode(node, " 90 00 3B", "host-2"));
    rows = database->query("SELECT Remote_ID, ProgId FROM neuelonadressen");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "host-2");
    EXPECT_EQ(db.getLonProgramId(node), " 90 00 3B");
    // An unknown node gives an empty string.
    EXPECT_EQ(db.getLonProgramId("unknown"), "");
}

TEST_F(Registry, XportAdapters) {
    const XportAdapterRecord adapter{"192.168.1.7", "gw'2", " F7 00 'q\\", "00-20-4A-'1"};
    ASSERT_TRUE(db.storeXportDoor(adapter));
    EXPECT_EQ(database->count("xportdoors WHERE ipAddress = '192.168.1.7' AND Computer = 'gw\\'2' AND Record_F7 = ' F7 00 \\'q\\\\'"), 1);
    XportAdapterRecord moved = adapter;
    moved.ipAddress = "192.168.1.8";
    // The MAC address identifies the adapter, so a changed IP address updates the row and the
    // count stays 1.
    ASSERT_TRUE(db.storeXportDoor(moved));
    EXPECT_EQ(database->count("xportdoors"), 1);
    EXPECT_EQ(database->scalar("SELECT ipAddress FROM xportdoors"), "192.168.1.8");
    // Two rows with one MAC address: nothing is written.
    database->exec("INSERT INTO xportdoors (MacAddress, ipAddress) VALUES ('00-20-4A-\\'1', '1.1.1.1')");
    moved.ipAddress = "192.168.1.9";
    // The call still returns true when the MAC address is ambiguous, so true does not prove that a
    // row was written.
    ASSERT_TRUE(db.storeXportDoor(moved));
    EXPECT_EQ(database->count("xportdoors WHERE ipAddress = '192.168.1.9'"), 0);

    // The LAN port is bytes 21 and 22 of the D0 record, little-endian.
    std::string record;
    // Each byte takes three characters, a blank and two hex digits, so bytes 0 to 22 make 23 * 3 =
    // 69 characters. Byte 21 is the low byte of the port and byte 22 the high byte.
    for (int i = 0; i < 23; ++i) record += i == 21 ? " 15" : i == 22 ? " 27" : " 00";
    ASSERT_EQ(record.size(), 69u);
    // The second adapter's record lacks its last character, which cuts byte 22 in half. It must
    // give -1, not a port made from half a byte.
    database->exec("INSERT INTO xportdoors (MacAddress, ipAddress, Record_D0) VALUES ('m1', '10.1.1.1', '" + record + "'),"
                   "('m2', '10.1.1.2', '" + record.substr(0, 68) + "')");
    // 0x15 + 256 * 0x27 = 21 + 9984 = 10005.
    EXPECT_EQ(db.getXportRecordValue("10.1.1.1"), 0x15 + 256 * 0x27);
    EXPECT_EQ(db.getXportRecordValue("10.1.1.2"), -1);
    EXPECT_EQ(db.getXportRecordValue("10.9.9.9"), -1);
}

TEST_F(Registry, RemoteIdsByChannelKind) {
    database->exec("INSERT INTO neuelonadressen (LONAdresse) VALUES (' 00 00 00 00 00 01')");
    database->exec("INSERT INTO gsmdoors (Address, Number) VALUES (3, '+49 30')");
    database->exec("INSERT INTO xportdoors (MacAddress, ipAddress) VALUES ('m', '10.0.0.6')");

    db.assignRemoteId({kChannelLon, " 00 00 00 00 00 01", 1}, "host-lon", "");
    EXPECT_EQ(database->scalar("SELECT Remote_ID FROM neuelonadressen"), "host-lon");
    setParam("Communication", "1");
    db.assignRemoteId({kChannelLon, " 00 00 00 00 00 01", 1}, "host-lon", "");
    // With Communication 1 the given host name is ignored and the fixed name Serial-Gateway is
    // stored for a LON node.
    EXPECT_EQ(database->scalar("SELECT Remote_ID FROM neuelonadressen"), "Serial-Gateway");
    // A GSM channel stores the last argument, the telephone number, where a LON channel took the
    // host name.
    db.assignRemoteId({kChannelGsm, "+49 30", 3}, "", "+49 170 1'2");
    EXPECT_EQ(database->scalar("SELECT Remote_ID FROM gsmdoors"), "+49 170 1'2");
    // For a LAN channel the door address 42 is written to the adapter found by its IP address;
    // both id arguments may be empty.
    db.assignRemoteId({kChannelLan, "10.0.0.6", 42}, "", "");
    EXPECT_EQ(database->scalar("SELECT Address FROM xportdoors"), "42");
    // A device without a channel has nothing to store, and that counts as success.
    EXPECT_TRUE(db.assignRemoteId({kChannelNone, "x", 1}, "", ""));

    // The row of this computer has to exist before the id is read back from it, and the query
    // below finds it by the escaped name.
    ASSERT_TRUE(db.ensureQuelnetParamRow());
    db.setHostLonId("Serial-Gateway");
    EXPECT_EQ(database->scalar("SELECT HostLonId FROM quelnet_param WHERE Computer = " + me), "Serial-Gateway");
}

}  // namespace
}  // namespace quelnet
