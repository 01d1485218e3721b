// Send-queue statements: the pending rows of `send`, the answers written back
// into the queue rows, new rows for the gateway's own commands, the NACK
// record of data transfers, and the deletion of a processed command row.
#include <cctype>
#include <charconv>
#include <optional>

#include "app/messages.h"
#include "db/qor_db.h"
#include "device/door_info.h"
#include "platform/metrics.h"
#include "telegram/hex_text.h"

namespace quelnet {
namespace {

// The value of the `Adresse` columns: 1 for the device whose address bytes are 00 00.
int tableAddress(const CDoorInfo& device) { return device.addressNumber() + 1; }

// A running number given as text: decimal digits with optional blanks
// around them. Anything else (empty included) names no row.
std::optional<int> rowNumberOf(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    if (first == last) return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data() + first, text.data() + last, value);
    if (ec != std::errc() || end != text.data() + last) return std::nullopt;
    return value;
}

// Runs a statement on a handle of its own; true when it ran.
bool runOwn(CQorDb& db, const std::string& sql) {
    ScopedStatement statement(db);
    return db.executeQuery(sql, statement.get()) == SQL_SUCCESS;
}

// Counts an answer written into a row of a command queue; `table` may be
// given quoted as an SQL identifier.
bool countAnswer(std::string_view table, bool written) {
    if (table.size() >= 2 && (table.front() == '`' || table.front() == '"')) table = table.substr(1, table.size() - 2);
    if (written)
        if (metrics::QueueCounters* q = metrics::registry().queueOfTable(table)) metrics::bump(q->rowsAnswered);
    return written;
}

// "UPDATE <table> Set Antwort = '<answer>' WHERE LFNr = <n>".
bool writeAnswer(CQorDb& db, const std::string& table, int lfnr, const std::string& answer) {
    return countAnswer(table, runOwn(db, "UPDATE " + table + " Set Antwort = " + db.quote(answer) + " WHERE LFNr = " +
                                             std::to_string(lfnr)));
}

// Writes a row's answer; one that cannot be written is kept and written again
// before the table is read, so that the row is not taken for a pending one.
bool answerRow(CQorDb& db, const std::string& table, int lfnr, const std::string& answer) {
    if (writeAnswer(db, table, lfnr, answer)) return true;
    db.unwrittenAnswers().keep(table, lfnr, answer);
    return false;
}

// The same for a row number given as text.
bool answerRowByText(CQorDb& db, const char* table, const std::string& answer, const std::string& lfnrText) {
    const auto lfnr = rowNumberOf(lfnrText);
    if (!lfnr) return false;
    return answerRow(db, table, *lfnr, answer);
}

}  // namespace

namespace {

// The pending rows of a send queue in LFNr order; the fifth column is the
// row's `Computer` (send) or its `Adresse` (e_send, send_wum).
enum class FifthColumn { Computer, Address };

std::vector<SendRow> readQueueRows(CQorDb& db, const char* table, FifthColumn fifth, bool channelUsed) {
    const std::string name(table);
    db.unwrittenAnswers().retry(name, [&](int lfnr, const std::string& answer) {
        return writeAnswer(db, name, lfnr, answer);
    });
    std::string sql = "SELECT LFNr, Telegramm, Client, Counter, " +
                      (fifth == FifthColumn::Computer ? name + ".Computer" : std::string("Adresse")) + " FROM " + name +
                      " WHERE Antwort='empty'";
    if (channelUsed) sql += " AND " + name + ".Computer=" + db.quote(db.computerName());
    sql += " ORDER BY LFNr ASC";

    std::vector<SendRow> rows;
    ScopedStatement statement(db);
    SqlResult r = db.executeSelect(statement.get(), sql);
    while (r.fetch()) {
        SendRow row;
        row.lfnr = r.getRowId(1);
        if (db.unwrittenAnswers().holds(name, row.lfnr)) continue;  // answered, the answer not yet written
        row.telegram = r.getString(2);
        row.client = r.getInt(3);
        row.counter = r.getInt(4);
        if (fifth == FifthColumn::Computer) row.computer = r.getString(5);
        else row.address = r.getInt(5);
        rows.push_back(std::move(row));
    }
    if (metrics::QueueCounters* q = metrics::registry().queueOfTable(table)) metrics::set(q->rowsPending, static_cast<std::int64_t>(rows.size()));
    return rows;
}

}  // namespace

std::vector<SendRow> CQorDb::readSendRows(bool channelUsed) {
    return readQueueRows(*this, "send", FifthColumn::Computer, channelUsed);
}

std::vector<SendRow> CQorDb::readEqorSendRows(bool channelUsed) {
    return readQueueRows(*this, "e_send", FifthColumn::Address, channelUsed);
}

std::vector<SendRow> CQorDb::readWumSendRows(bool channelUsed) {
    return readQueueRows(*this, "send_wum", FifthColumn::Address, channelUsed);
}

bool CQorDb::answerDevicePending(int lfnr, const Array& answer) { return answerCommandRow(lfnr, answer); }

bool CQorDb::answerDeviceOk(int lfnr) { return answerDevicePending(lfnr, Array{0x00, 0x00, 0x00, 0x51, 0x01}); }

bool CQorDb::answerDeviceQueue(const CDoorInfo& device, const CTelegram& answer) {
    if (device.lfnr == 0) return false;
    return answerRow(*this, sqlName(device.queueTableName()), device.lfnr, answer.hexText());
}

bool CQorDb::answerSend(const std::string& answer, const std::string& lfnrText) {
    return answerRowByText(*this, "send", answer, lfnrText);
}

bool CQorDb::answerEqorSend(const std::string& answer, const std::string& lfnrText) {
    return answerRowByText(*this, "e_send", answer, lfnrText);
}

bool CQorDb::answerWumSend(const std::string& answer, const std::string& lfnrText) {
    return answerRowByText(*this, "send_wum", answer, lfnrText);
}

bool CQorDb::answerAllPending(const CDoorInfo& device, const std::string& answer) {
    return runOwn(*this, "UPDATE " + sqlName(device.queueTableName()) + " Set Antwort = " + quote(answer) +
                             " WHERE Adresse = " + std::to_string(tableAddress(device)) + " AND Antwort='empty'");
}

bool CQorDb::answerCommandRow(int lfnr, const Array& answer) {
    if (lfnr == 0) return false;
    return answerRow(*this, "Send", lfnr, toHexText(answer.span()));
}

bool CQorDb::insertSendAnswer(const CDoorInfo& device, const CTelegram& answer) {
    if (!isConnected()) return false;
    return executeStatement(format("INSERT INTO Send_Antwort ( LFNr, Antwort, Client ) VALUES (%d, ", device.lfnr) +
                            quote(answer.hexText()) + format(", %d)", device.client)) == SQL_SUCCESS;
}

bool CQorDb::recordNack(const CDoorInfo& device, const std::string& nackType) {
    if (device.lfnr == 0) return false;
    const std::string address = std::to_string(tableAddress(device));
    long count = -1;
    {
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(statement.get(), "SELECT COUNT(*) FROM response_datatransfer WHERE Adresse = " +
                                                         address + " AND Nack_Typ = " + quote(nackType));
        if (!r.valid()) return false;
        while (r.fetch()) count = r.getInt(1);
    }
    if (count != 0) return count > 0;
    const std::string telegram = device.pending ? device.pending->hexText() : std::string();
    return executeStatement("INSERT INTO response_datatransfer (Adresse, Telegramm, Nack_Typ) VALUES (" + quote(address) +
                            "," + quote(telegram) + "," + quote(nackType) + ")") == SQL_SUCCESS;
}

int CQorDb::getFreeEntry(const std::string& table) {
    // LAST_INSERT_ID() belongs to the connection: no other statement of the
    // gateway may run between the two (the lock also holds back this
    // thread's report lines, and with them any monitor insert, until the end).
    auto lock = lockStatements();
    try {
        // A failed insert leaves LAST_INSERT_ID() at an older row, which must
        // not be handed out again.
        if (executeStatement("INSERT INTO " + sqlName(table) + " (Telegramm) VALUES(NULL)") != SQL_SUCCESS) return 0;
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(statement.get(), "SELECT LAST_INSERT_ID()");
        return r.fetch() ? r.getRowId(1) : 0;
    } catch (const std::exception&) {
        dblog::line("ERROR: CQorDb::getFreeEntry()");
        return 0;
    }
}

namespace {

// Fills a row of getFreeEntry (the statement keeps its tab layout).
bool fillRow(CQorDb& db, const char* table, int lfnr, const std::string& telegramHex, const std::string& computer) {
    const std::string who = computer.empty() ? db.computerName() : computer;
    return db.executeUpdate(std::string("UPDATE ") + table + " SET \t\t\tCounter = 1, \t\t\tTelegramm = " +
                            db.quote(telegramHex) + ", \t\t\tAntwort = 'empty',\t\t\tClient = 0 ,\t\t\tComputer = " +
                            db.quote(who) + " \t\t\tWHERE LFNr = " + std::to_string(lfnr));
}

}  // namespace

bool CQorDb::enqueueSend(const std::string& telegramHex, const std::string& computer) {
    const int lfnr = getFreeEntry("Send");
    return lfnr != 0 && fillRow(*this, "Send", lfnr, telegramHex, computer);
}

bool CQorDb::enqueueEqorSend(const std::string& telegramHex, const std::string& computer) {
    const int lfnr = getFreeEntry("e_send");
    return lfnr != 0 && fillRow(*this, "e_send", lfnr, telegramHex, computer);
}

bool CQorDb::enqueueForDevice(const CDoorInfo& device, std::uint8_t command, const std::string& dataHex,
                              const std::string& computer) {
    const auto telegram = device.makeTelegram(command, dataHex);
    const std::string table = device.queueTableName();
    const int lfnr = getFreeEntry(table);
    if (lfnr == 0) return false;
    const std::string who = computer.empty() ? computerName() : computer;
    return executeUpdate("UPDATE " + sqlName(table) + " SET Counter = 1, Telegramm = " + quote(telegram->hexText()) +
                         ", Antwort = 'empty', Client = 0 ,Computer = " + quote(who) + " WHERE LFNr = " +
                         std::to_string(lfnr));
}

bool CQorDb::deleteSendRow(int lfnr) { return executeUpdate(format("DELETE FROM send WHERE LfNr = %d", lfnr)); }

}  // namespace quelnet
