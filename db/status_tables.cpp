// Status and event tables: the last status telegrams of each device, the
// alarms derived from them and the gateway's commands in `Historie`, the
// offline mark of a device that stopped answering.
#include <algorithm>

#include "base/messages.h"
#include "db/alarm_derivation.h"
#include "db/hbq_items.h"
#include "db/qor_db.h"
#include "device/door_info.h"
#include "telegram/hex_text.h"

namespace quelnet {
namespace {

constexpr size_t kExtendedCopies = std::tuple_size_v<decltype(CDoorInfo::extendedStatus)>;

// `Adresse`/`AddressInt` as a number: 1 for the device whose address bytes are 00 00.
int tableAddress(const CDoorInfo& device) { return deviceAddressNumber1(device.addressText()); }
std::string tableAddressText(const CDoorInfo& device) { return std::to_string(tableAddress(device)); }
// The same as five digits.
std::string tableAddress5(const CDoorInfo& device) { return deviceAddressText5(device.addressText()); }

bool allZero(const Array& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// The device's copy of extended status `index`; none for indexes above 6.
const Array* extendedCopy(const CDoorInfo& device, unsigned index) {
    return index < kExtendedCopies ? &device.extendedStatus[index] : nullptr;
}

// The data part without its index byte, as stored in `status_ext.Data`.
std::string extendedDataText(const CTelegram& status) {
    const Array data = status.dataBytes();
    return data.size() < 2 ? std::string() : toHexText(data.data() + 1, data.size() - 1);
}

SQLRETURN replaceExtended(CQorDb& db, int address, unsigned index, const CTelegram& status) {
    return db.executePrepared("REPLACE INTO status_ext ( Address, TlgIndex, Data ) VALUES ( ?, ?, ? )",
                              {address, index, extendedDataText(status)});
}

// The stored main status telegram of the device (last row), built by its kind.
std::unique_ptr<CTelegram> readStatus(CQorDb& db, const CDoorInfo& device) {
    std::string text;
    bool found = false;
    {
        PreparedRows r = db.selectPrepared("SELECT Telegramm FROM status WHERE AddressInt = ?", {tableAddress(device)});
        while (r.fetch()) {
            text = r.getString(1);
            found = true;
        }
    }
    if (!found) return nullptr;
    return makeTelegramOf(device.protocol(), hexTextBytes(text));
}

// The scope of an insert into `Historie` for the device at `address`: it is
// unsettled before and after, so that no acknowledgement that ran meanwhile
// counts the new row as acknowledged.
class HistorieRowAdded {
public:
    HistorieRowAdded(CQorDb& db, int address) : db_(db), address_(address) { db_.unsettleHistorie(address_); }
    ~HistorieRowAdded() { db_.unsettleHistorie(address_); }
    HistorieRowAdded(const HistorieRowAdded&) = delete;
    HistorieRowAdded& operator=(const HistorieRowAdded&) = delete;

private:
    CQorDb& db_;
    int address_;
};

enum class OfflineAlarm { Opened, AlreadyOpen, Failed };

// The offline alarm " 00 00" of the device, unless one is still open.
OfflineAlarm openOfflineAlarm(CQorDb& db, const CDoorInfo& device) {
    const std::string number = tableAddress5(device);
    bool open = false;
    {
        PreparedRows r = db.selectPrepared("SELECT Adresse FROM Historie WHERE Adresse= ? AND Alarmart= ?  AND Quitung is null",
                                           {number, kOfflineAlarmText});
        if (!r.valid()) return OfflineAlarm::Failed;
        open = r.fetch();
    }
    if (open) {
        db.unsettleHistorie(tableAddress(device));
        return OfflineAlarm::AlreadyOpen;
    }
    const HistorieRowAdded added(db, tableAddress(device));
    if (db.executePrepared("INSERT INTO Historie ( Adresse, Alarmart, Zeit, LfNr, AlertSource) VALUES (?, ?, ?, NULL, ?)",
                           {number, kOfflineAlarmText, CQorDb::getTimeStamp(), std::to_string(kAlertSourceOffline)}) !=
        SQL_SUCCESS)
        return OfflineAlarm::Failed;
    db.trimHistorie();
    return OfflineAlarm::Opened;
}

// The device's extended status rows were deleted or emptied. The copies stay:
// the alarm derivation of some types reads them, and a device back from an
// outage must not look as if its alarms had cleared. The next extended
// status of each index is written again, changed or not.
void extendedRowsGone(CDoorInfo& device) { device.extendedRowGone.fill(true); }

// Whether the row of extended status `index` is to be written although unchanged.
bool extendedRowGone(const CDoorInfo& device, unsigned index) {
    return index < kExtendedCopies && device.extendedRowGone[index];
}

// The copy of extended status `index` and its row are the same again.
void keepExtended(CDoorInfo& device, unsigned index, const CTelegram& status) {
    if (index >= kExtendedCopies) return;
    device.extendedStatus[index] = status.dataBytes();
    device.extendedRowGone[index] = false;
}

}  // namespace

// ---- main, extended and configuration status ----

bool CQorDb::storeStatus(CDoorInfo& device, const CTelegram& status) {
    const int address = tableAddress(device);
    const std::string telegram = status.hexText();
    if (device.mainStatus.empty()) {
        executePrepared("DELETE FROM status WHERE AddressInt=?", {address});
        if (executePrepared("INSERT INTO status ( Adresse, Telegramm, AddressInt, LastModified) VALUES (?, ?, ?, NULL)",
                            {device.addressText(), telegram, address}) != SQL_SUCCESS)
            return false;  // not remembered: the next telegram inserts again
        device.mainStatus = status.bytes();
        device.mainStatusRowCurrent = true;
        return true;
    }
    if (forceUpdate() != 0) {
        // The row holds what this run wrote last: the copy answers what the
        // row would, without a statement. Otherwise the row itself is asked.
        std::unique_ptr<CTelegram> stored;
        if (device.mainStatusRowCurrent) stored = makeTelegramOf(device.protocol(), device.mainStatus);
        else stored = readStatus(*this, device);
        if (stored && stored->size() > 0 && !allZero(stored->bytes()) && status.dataEquals(stored->dataBytes())) {
            device.mainStatus = status.bytes();
            device.mainStatusRowCurrent = true;  // the same data
            return true;
        }
    }
    if (executePrepared("Update status set Telegramm = ? where AddressInt = ?", {telegram, address}) != SQL_SUCCESS)
        return false;
    device.mainStatus = status.bytes();
    device.mainStatusRowCurrent = true;
    return true;
}

bool CQorDb::storeExtendedStatus(CDoorInfo& device, const CTelegram& status) {
    if (status.dataLength() < 1) return false;
    const unsigned index = status.dataByte(0);
    const Array* copy = extendedCopy(device, index);
    if (copy && status.dataEquals(*copy) && !extendedRowGone(device, index)) return false;
    if (replaceExtended(*this, tableAddress(device), index, status) != SQL_SUCCESS) return false;
    keepExtended(device, index, status);
    return true;
}

bool CQorDb::updateStatusExt(CDoorInfo& device, const CTelegram& status) {
    if (status.dataLength() < 1) return false;
    const unsigned index = status.dataByte(0);
    const int address = tableAddress(device);
    const Array* copy = extendedCopy(device, index);
    bool exists = false;
    {
        PreparedRows r = selectPrepared("SELECT Address FROM status_ext WHERE Address=? AND TlgIndex=?", {address, index});
        exists = r.fetch();
    }
    if (exists && ((copy && !copy->empty()) || forceUpdate() != 0))
        executePrepared("UPDATE status_ext SET Data = ? where Address = ? AND TlgIndex = ?",
                        {extendedDataText(status), address, index});
    else
        replaceExtended(*this, address, index, status);
    keepExtended(device, index, status);
    return true;
}

bool CQorDb::storeConfigStatus(const CDoorInfo& device, const CTelegram& status) {
    return executePrepared("REPLACE INTO status_config ( Telegramm, AddressInt ) VALUES (?, ?)",
                           {status.hexText(), tableAddressText(device)}) == SQL_SUCCESS;
}

// ---- HBQ bus ----

bool CQorDb::storeHbqStatus(const CDoorInfo& device, const CTelegram& status, const std::string& typeText) {
    return executePrepared("REPLACE INTO status_hbq ( Adresse, Telegramm, AddressInt, Type ) VALUES (?, ?, ?, ?)",
                           {device.addressText(), status.hexText(), tableAddress5(device), typeText}) == SQL_SUCCESS;
}

bool CQorDb::storeHbqIoStatus(const CTelegram& status, const CDoorInfo& device) {
    if (status.dataByte(0) == 1) return false;
    return executePrepared("REPLACE INTO status_hbq_io ( Adresse, Telegramm, AddressInt ) VALUES (?, ?, ?)",
                           {device.addressText(), status.hexText(), tableAddress5(device)}) == SQL_SUCCESS;
}

bool CQorDb::clearHbqStatus(const CDoorInfo& device) {
    executeStatement("UPDATE Status_HBQ SET Telegramm = ' 00' WHERE Adresse = " + quote(device.addressText()));
    return true;
}

bool CQorDb::clearHbqIoStatus(const CDoorInfo& device) {
    executeStatement("UPDATE status_hbq_io SET Telegramm = ' 00' WHERE Adresse = " + quote(device.addressText()));
    return true;
}

bool CQorDb::storeHbqExt(const CDoorInfo& device, const CTelegram& ext) {
    const int address = tableAddress(device);
    for (const HbqItem& item : splitHbqExt(ext.getGK(), ext.dataBytes())) {
        if (executePrepared("REPLACE INTO status_hbq_ext ( AddressInt, Hbq_Address, Data ) VALUES (?, ?, ?)",
                            {address, item.busAddress, item.dataHex}) != SQL_SUCCESS)
            return false;
    }
    return true;
}

bool CQorDb::updateHbqExt(const CDoorInfo& device, const CTelegram& ext) {
    const int address = tableAddress(device);
    for (const HbqItem& item : splitHbqExt(ext.getGK(), ext.dataBytes())) {
        bool exists = false;
        {
            ScopedStatement statement(*this);
            SqlResult r = executeSelect(statement.get(), format("SELECT AddressInt FROM status_hbq_ext WHERE AddressInt=%d AND Hbq_Address=%d",
                                                                address, item.busAddress));
            if (!r.valid()) return false;
            exists = r.fetch();
        }
        const std::string sql =
            exists ? "Update status_hbq_ext SET Data=" + quote(item.dataHex) +
                         format(" WHERE AddressInt=%d AND Hbq_Address=%d", address, item.busAddress)
                   : format("Insert INTO status_hbq_ext ( AddressInt, Hbq_Address, Data ) VALUES (%d, %d, ", address, item.busAddress) +
                         quote(item.dataHex) + ")";
        if (executeStatement(sql) != SQL_SUCCESS) return false;
    }
    return true;
}

// ---- alarms ----

bool CQorDb::evaluateAlarms(const CTelegram& status, CDoorInfo& device) {
    AlarmInputs inputs;
    inputs.typeCode = device.typeCode();
    inputs.firmware = firmwareNumber(device.firmware);
    inputs.extendedIndex3 = device.extendedStatus[3];
    if (inputs.typeCode == 6) inputs.notifyMask = getVisualNotify(tableAddress(device));
    const auto alarm = deriveAlarm(status, inputs);
    if (!alarm) return false;

    const int number = tableAddress(device);
    const std::string address = tableAddressText(device);
    bool added = false;
    if (alarm->none()) {
        // Every open alarm of the device has cleared, the offline alarm
        // included. Once they are acknowledged, nothing of the device is open
        // until the gateway adds a row for it again: a status without alarms
        // that follows one without alarms runs no statement.
        if (device.offlineMarked || !historieSettled(number)) {
            const std::uint64_t changes = historieChanges();
            if (executePrepared("UPDATE Historie SET Quitung = ? WHERE Adresse = ? AND Quitung IS NULL ", {getTimeStamp(), address}) !=
                SQL_SUCCESS)
                return false;
            settleHistorie(number, changes);
        }
    } else {
        // The alarm stays open; whether it still is (an operator may have
        // acknowledged it) is asked each time, as it is added again then.
        unsettleHistorie(number);
        const std::string text = alarm->text();
        long open = 0;
        {
            PreparedRows r = selectPrepared("SELECT Count(Adresse) FROM Historie WHERE Adresse = ? AND Alarmart = ? AND Quitung IS NULL",
                                            {address, text});
            if (!r.valid()) return false;
            if (r.fetch()) open = r.getInt(1);
        }
        if (open == 0) {
            const HistorieRowAdded row(*this, number);
            if (executePrepared("INSERT INTO Historie ( Adresse, Alarmart, Zeit, LfNr, AlertSource) VALUES (?, ?, ?, NULL, ?)",
                                {address, text, getTimeStamp(), std::to_string(alarm->source)}) != SQL_SUCCESS)
                return false;
            added = true;
        }
        // Back from an outage with alarms still open (the fixed-text types
        // always report one): the device answers, so its offline alarm ends
        // here while the open alarms keep their rows.
        if (device.offlineMarked &&
            executePrepared("UPDATE Historie SET Quitung = ? WHERE Adresse = ? AND Alarmart = ? AND Quitung IS NULL",
                            {getTimeStamp(), address, kOfflineAlarmText}) != SQL_SUCCESS)
            return false;
    }
    device.offlineMarked = false;
    // Only an added row can make the table longer than it is kept.
    if (added) trimHistorie();
    return true;
}

bool CQorDb::markDeviceOffline(CDoorInfo& device) {
    executePrepared("delete from status_ext WHERE Address = ?", {tableAddress(device)});
    extendedRowsGone(device);
    device.offlineMarked = true;
    device.mainStatusRowCurrent = false;
    executePrepared("UPDATE Status SET Telegramm = ? WHERE Adresse = ?", {kNoTelegramText, device.addressText()});
    return openOfflineAlarm(*this, device) != OfflineAlarm::Failed;
}

bool CQorDb::resetAllStatus(const std::vector<CDoorInfo*>& devices) {
    executeStatement("UPDATE Parameter SET RS232 = ''");
    for (CDoorInfo* device : devices) {
        if (!device) continue;
        const std::string addressText = quote(device->addressText());
        const std::string address = tableAddressText(*device);
        executeStatement("UPDATE Status SET Telegramm = " + quote(kNoTelegramText) + " WHERE Adresse = " + addressText);
        executeStatement("UPDATE Status_HBQ SET Telegramm = ' 00' WHERE Adresse = " + addressText);
        executeStatement("UPDATE Status_HBQ_IO SET Telegramm = ' 00' WHERE Adresse = " + addressText);
        executeStatement("DELETE FROM status_hbq_ext WHERE AddressInt = " + address);
        executeStatement("UPDATE status_ext SET data = NULL WHERE Address = " + address);
        extendedRowsGone(*device);
        device->offlineMarked = true;
        device->mainStatusRowCurrent = false;
        openOfflineAlarm(*this, *device);
    }
    return true;
}

// ---- commands, polling history, notify mask ----

std::uint64_t CQorDb::historieChanges() {
    std::lock_guard g(historieMutex_);
    return historieChanges_;
}

void CQorDb::settleHistorie(int address, std::uint64_t changesBefore) {
    std::lock_guard g(historieMutex_);
    if (historieChanges_ == changesBefore) historieSettled_.insert(address);
}

void CQorDb::unsettleHistorie(int address) {
    std::lock_guard g(historieMutex_);
    ++historieChanges_;
    historieSettled_.erase(address);
}

bool CQorDb::historieSettled(int address) {
    std::lock_guard g(historieMutex_);
    return historieSettled_.contains(address);
}

void CQorDb::logCommand(const CDoorInfo& device, const std::string& command, int source) {
    // The command's row is open (no `Quitung`) until the next status without alarms acknowledges it.
    const HistorieRowAdded added(*this, tableAddress(device));
    executeStatement("INSERT INTO Historie ( LfNr, Adresse, Zeit, Quser, Command, AlertSource) VALUES(NULL, " + tableAddressText(device) +
                     ", " + quote(getTimeStamp()) + ", " + quote("QUELNET(" + computerName() + ")") + ", " + quote(command) +
                     format(", '%d' )", source));
}

void CQorDb::trimHistoryPolling(const CDoorInfo& device) {
    executeUpdate("DELETE FROM historypolling WHERE address != " + tableAddressText(device));
}

int CQorDb::getVisualNotify(int addressNumber) {
    PreparedRows r = selectPrepared("SELECT  notify FROM visual WHERE Adresse = ?", {addressNumber});
    return r.fetch() ? r.getInt(1) : 0;
}

}  // namespace quelnet
