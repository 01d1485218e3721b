// Device registry: the device list this computer serves, device identity,
// LON nodes, XPort adapters and remote ids.
#include "db/device_registry.h"

#include <sqlext.h>

#include <cstdlib>

#include "base/messages.h"
#include "base/settings.h"
#include "db/qor_db.h"
#include "platform/program_dir.h"

namespace quelnet {
namespace {

// readDeviceRow reads these eight columns by position, so their order is fixed. The last join goes
// back to the first sub-device's address: sub-device 3 at address 12 takes the LON node row of
// address 10.
constexpr const char* kDeviceListSelect =
    " SELECT Parameter.Adresse, LON, ipAddress, Number, ausweisdatei.uidCpu, ausweisdatei.subDevice, comx, ProgId FROM Parameter"
    " LEFT JOIN xportDoors ON xportDoors.MacAddress = Parameter.LON"
    " LEFT JOIN gsmDoors ON gsmDoors.Address = Parameter.Adresse"
    " LEFT JOIN ausweisdatei ON ausweisdatei.Adresse = Parameter.Adresse"
    " LEFT JOIN neuelonadressen ON neuelonadressen.Address = Parameter.Adresse-(ausweisdatei.subDevice-1)";

// A device is served when it has a LON node id other than six zero bytes, an
// XPort IP address or a telephone number.
constexpr const char* kReachable =
    " AND (LON != ' 00 00 00 00 00 00' OR ipAddress is Not NULL OR Number is Not NULL)";

// The device list of a load also carries each device's identity row and the
// adapter record of its channel address (the last non-empty of telephone
// number, IP address and LON node id, or "NULL"), as a lookup of their own
// per device would read them.
std::string loadColumns(bool readChannels) {
    // The order of the CASE must match the "last one wins" loop in readDeviceRow, or the port
    // would come from another channel than the one stored in the row. 'NULL' is the text that
    // channelAddress has by default.
    const std::string channel = readChannels ? "CASE WHEN CHAR_LENGTH(gsmDoors.Number) > 0 THEN gsmDoors.Number"
                                               " WHEN CHAR_LENGTH(xportDoors.ipAddress) > 0 THEN xportDoors.ipAddress"
                                               " WHEN CHAR_LENGTH(Parameter.LON) > 0 THEN Parameter.LON ELSE 'NULL' END"
                                             : "'NULL'";
    // These become columns 9 to 13 behind the eight of the list. The first one tells a missing
    // identity row from one with empty values.
    return ", ausweisdatei.Adresse IS NOT NULL, ausweisdatei.Firmware, ausweisdatei.GK, ausweisdatei.ioHbq,"
           " (SELECT adapter.Record_D0 FROM xportdoors adapter WHERE adapter.ipAddress = " + channel + " LIMIT 1)";
}

constexpr const char* kInvalidAddressLine = "Adr: 0000 - unzulässige Adresse in DB";

// With `Communication` 0 the channel columns are not read, and each row keeps "NULL" and
// kChannelNone.
bool readsChannelAddresses() { return getParamInt("Communication") != 0; }

int hexValue(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 16)); }

}  // namespace

std::string deviceAddressTextOf(int addressNumber) {
    // The highest number accepted is 0xFFFE, which gives " FF FD"; the texts " FF FE" and " FF FF"
    // cannot result.
    if (addressNumber < 1 || addressNumber >= 0xFFFF) return {};
    const int value = addressNumber - 1;
    return format(" %02X %02X", (value >> 8) & 0xFF, value & 0xFF);
}

int xportRecordPort(const std::string& record) {
    // Byte 22 ends at character 69, so 69 characters are the least that will do.
    if (record.size() <= 68) return -1;
    // Bytes 21 and 22 of the record (hex text " HH" per byte), little-endian.
    const std::string piece = record.substr(63, 6);
    // Low byte first: " 11 27" is 17 + 256 * 39 = 10001.
    return hexValue(piece.substr(0, 3)) + 256 * hexValue(piece.substr(3, 3));
}

// Converts the row that the caller has already fetched. It fills neither info nor adapterPort,
// because just the load query selects columns for them.
std::optional<DeviceRow> CQorDb::readDeviceRow(SqlResult& r, bool readChannels, bool reportInvalid) {
    DeviceRow row;
    row.addressNumber = r.getInt(1);
    if (row.addressNumber == 0) {
        if (reportInvalid) dblog::line(kInvalidAddressLine);
        return std::nullopt;
    }
    if (readChannels) {
        // The last one given wins: telephone number over IP address over LON node id.
        const std::pair<int, int> columns[] = {{2, kChannelLon}, {3, kChannelLan}, {4, kChannelGsm}};
        for (const auto& [column, kind] : columns) {
            std::string value = r.getString(column);
            // An empty column does not replace an address found before it, so a device with a LON
            // node id and no IP address stays on LON.
            if (value.empty()) continue;
            row.channelAddress = std::move(value);
            row.channelKind = kind;
        }
    }
    row.uidCpu = r.getString(5);
    row.subDevice = static_cast<std::uint8_t>(r.getInt(6));
    row.comx = r.getInt(7);
    row.progId = r.getString(8);
    row.addressText = deviceAddressTextOf(row.addressNumber);
    return row;
}

// Reads the whole list into memory, then calls onDevice and writes one line per valid device in
// list order. Without channelUsed there is no WHERE clause, so devices of other computers and
// unreachable ones are included.
std::vector<DeviceRow> CQorDb::loadDevices(bool channelUsed, const DeviceSink& onDevice) {
    const std::string computer = computerName();
    if (debugOn()) {
        const std::string host = hostName();
        if (host != computer) {
            dblog::line("comp::Computrename = " + host);
            dblog::line("pquelnetComm::Computrename = " + computer);
        }
    }
    const bool readChannels = readsChannelAddresses();
    // The list columns, then those of the identity and the adapter record.
    std::string sql = kDeviceListSelect;
    // Inserting in front of the FROM clause puts the extra columns behind ProgId and leaves
    // positions 1 to 8 as readDeviceRow expects them.
    sql.insert(sql.find(" FROM Parameter"), loadColumns(readChannels));
    if (channelUsed) sql += " WHERE Parameter.Computer = " + quote(computer) + kReachable + " ORDER BY Adresse;";

    // The rows are read first and handed over after the statement is done:
    // the lines of the load go to the monitor table as one batch.
    // A row with address 0 is kept as an empty entry: its line keeps its place.
    std::vector<std::optional<DeviceRow>> rows;
    {
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(statement.get(), sql);
        while (r.fetch()) {
            // Reporting is turned off here, as the line for address 0 is written in the second
            // loop, at its place among the others.
            auto row = readDeviceRow(r, readChannels, false);
            if (row) {
                // Without an identity row info stays empty, which differs from a DeviceInfo with
                // empty texts.
                if (r.getInt(9) != 0) row->info = DeviceInfo{r.getString(10), r.getString(11), r.getInt(12)};
                row->adapterPort = xportRecordPort(r.getString(13));
            }
            rows.push_back(std::move(row));
        }
    }
    std::vector<DeviceRow> devices;
    devices.reserve(rows.size());
    MonitorBatch batch(*this);
    for (auto& row : rows) {
        if (!row) {
            dblog::line(kInvalidAddressLine);
            continue;
        }
        // Has to run before the move below empties the row. A callback that wants to keep the data
        // must copy it, not hold a reference.
        if (onDevice) onDevice(*row);
        dblog::line(formatMessage(7081, row->addressNumber, row->channelAddress.c_str(), row->channelKind,
                                  static_cast<int>(row->subDevice), row->uidCpu.c_str()));
        devices.push_back(std::move(*row));
    }
    return devices;
}

// Reads one device by its 1-based number. The result is empty when there is no matching row, when
// the query fails, or when the row's address is 0; info and adapterPort keep their defaults.
std::optional<DeviceRow> CQorDb::loadDevice(int addressNumber) {
    const bool readChannels = readsChannelAddresses();
    std::string sql = kDeviceListSelect + format(" WHERE Parameter.Adresse = % d", addressNumber);
    // The limit to this computer and to reachable devices applies just when channels are in use;
    // otherwise the number alone decides.
    if (readChannels) sql += " AND Parameter.Computer = " + quote(computerName()) + kReachable;
    ScopedStatement statement(*this);
    SqlResult r = executeSelect(statement.get(), sql);
    if (!r.fetch()) return std::nullopt;
    return readDeviceRow(r, readChannels);
}

// Empty when the device has no identity row or the query fails; the caller cannot tell the two
// apart.
std::optional<DeviceInfo> CQorDb::readDeviceInfo(int addressNumber) {
    ScopedStatement statement(*this);
    SqlResult r = executeSelect(statement.get(), format("SELECT Firmware,GK, ioHbq FROM Ausweisdatei WHERE Adresse =%d", addressNumber));
    if (!r.fetch()) return std::nullopt;
    DeviceInfo info;
    info.firmware = r.getString(1);
    info.gk = r.getString(2);
    info.ioHbq = r.getInt(3);
    return info;
}

// Bits 2 and 3 of the status byte give a door number from 1 to 4: 0x08 is 2 after the shift and is
// stored as 3. Types 32, 33, 34 and 54 are left out.
void CQorDb::setDeviceSubDoor(int addressNumber, int typeCode, std::uint8_t statusByte) {
    if (typeCode == 32 || typeCode == 33 || typeCode == 34 || typeCode == 54) return;
    ScopedStatement statement(*this);
    executeQuery(format("UPDATE ausweisdatei SET DeviceSubDoor='%d' WHERE Adresse='%d'", ((statusByte >> 2) & 3) + 1, addressNumber),
                 statement.get());
}

bool CQorDb::registerLonNode(const std::string& nodeIdHex, const std::string& programIdHex, const std::string& remoteId) {
    std::int64_t rows = 0;
    {
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(statement.get(), "SELECT Computer FROM NeueLONAdressen WHERE LONAdresse = " + quote(nodeIdHex));
        if (!r.valid()) return true;
        rows = r.getRowCount();
    }
    const std::string computer = quote(computerName());
    const std::string stamp = quote(getTimeStamp());
    // A new node starts with COMx 1. The UPDATE leaves COMx alone, so a value set since then
    // survives a repeated registration.
    if (rows == 0) {
        executeUpdate("INSERT INTO NeueLONAdressen ( LONAdresse,Computer, Remote_ID,timeStamp, ProgId, COMx ) VALUES (" +
                      quote(nodeIdHex) + "," + computer + "," + quote(remoteId) + "," + stamp + ", " + quote(programIdHex) + ", 1)");
    } else {
        executeUpdate("UPDATE NeueLONAdressen SET Computer=" + computer + ",Remote_ID=" + quote(remoteId) + ",timeStamp=" + stamp +
                      ",ProgId=" + quote(programIdHex) + "  WHERE LONAdresse = " + quote(nodeIdHex));
    }
    return true;
}

std::string CQorDb::getLonProgramId(const std::string& nodeIdHex) {
    ScopedStatement statement(*this);
    SqlResult r = executeSelect(statement.get(), "SELECT progId FROM neueLONAdressen WHERE LONAdresse=" + quote(nodeIdHex));
    // An unknown node and a node without a program id both give an empty text.
    return r.fetch() ? r.getString(1) : std::string();
}

// Inserts or updates the adapter by its MAC address, so an adapter with a changed IP address keeps
// its row. Neither statement touches Record_D0, the column that getXportRecordValue reads.
bool CQorDb::storeXportDoor(const XportAdapterRecord& a) {
    std::int64_t rows = 0;
    {
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(statement.get(), "SELECT ipAddress FROM xportdoors WHERE MacAddress = " + quote(a.macAddress));
        // Without this check a failed SELECT would count as no rows and lead to an INSERT.
        if (!r.valid()) return false;
        rows = r.getRowCount();
    }
    if (rows == 0) {
        executeUpdate("INSERT INTO xportdoors ( ipAddress, Computer, Record_F7, MacAddress ) VALUES (" + quote(a.ipAddress) + ", " +
                      quote(a.computer) + ", " + quote(a.recordF7) + ", " + quote(a.macAddress) + ")");
    } else if (rows == 1) {
        executeUpdate("UPDATE xportdoors SET ipAddress = " + quote(a.ipAddress) + ", Computer = " + quote(a.computer) +
                      ", Record_F7 = " + quote(a.recordF7) + " WHERE MacAddress = " + quote(a.macAddress));
    }
    return true;
}

// -1 stands for an unknown IP address as well as for a record too short to name a port.
int CQorDb::getXportRecordValue(const std::string& ipAddress) {
    ScopedStatement statement(*this);
    SqlResult r = executeSelect(statement.get(), "SELECT Record_D0 FROM xportdoors WHERE ipAddress=" + quote(ipAddress));
    if (!r.fetch()) return -1;
    return xportRecordPort(r.getString(1));
}

// The channel kind selects the table, and channelAddress is the key into it: LON node id,
// telephone number or IP address. Other kinds change nothing and still return true.
bool CQorDb::assignRemoteId(const RemoteIdTarget& device, const std::string& hostLonId, const std::string& gsmHostNumber) {
    switch (device.channelKind) {
        case 1:
        case kChannelLon: {
            // With `Communication` 1 a fixed name takes the place of the host's LON id.
            const std::string remoteId = getParamInt("Communication") == 1 ? "Serial-Gateway" : hostLonId;
            executeUpdate("UPDATE NeueLONAdressen SET Remote_ID=" + quote(remoteId) + " WHERE LONAdresse=" + quote(device.channelAddress));
            break;
        }
        case kChannelGsm:
            executeUpdate("UPDATE gsmdoors SET Remote_ID=" + quote(gsmHostNumber) + " WHERE Number=" + quote(device.channelAddress));
            break;
        case kChannelLan:
            // Unlike the other two tables, this one stores the device's own 1-based number and not
            // an id of the host.
            executeUpdate(format("Update xportdoors Set Address =%d Where ipAddress = ", device.addressNumber) +
                          quote(device.channelAddress));
            break;
        default:
            break;
    }
    return true;
}

// Changes an existing row of this computer; without one nothing is stored.
void CQorDb::setHostLonId(const std::string& hostLonId) {
    executeUpdate("UPDATE quelnet_param SET HostLonId=" + quote(hostLonId) + " WHERE Computer=" + quote(computerName()));
}

}  // namespace quelnet
