// Send-queue statements: the pending rows of `send`, the answers written back
// into the queue rows, new rows for the gateway's own commands, the NACK
// record of data transfers, and the deletion of a processed command row.
#include <array>
#include <cctype>
#include <charconv>
#include <optional>

#include "base/messages.h"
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
    table = unquotedTableName(table);
    if (written)
        if (metrics::QueueCounters* q = metrics::registry().queueOfTable(table)) metrics::bump(q->rowsAnswered);
    return written;
}

// "UPDATE <table> Set Antwort = '<answer>' WHERE LFNr = <n>", prepared.
bool writeAnswer(CQorDb& db, const std::string& table, int lfnr, const std::string& answer) {
    const bool written = db.executePrepared("UPDATE " + table + " Set Antwort = ? WHERE LFNr = ?", {answer, lfnr}) == SQL_SUCCESS;
    db.noteQueueAnswer(table);
    return countAnswer(table, written);
}

// Writes a row's answer; one that cannot be written is kept and written again
// before the table is read, so that the row is not taken for a pending one.
// True also when it was kept because the server is away: the row counts as
// answered, and its device must not wait on (its command would end a second
// time by its time-out).
bool answerRow(CQorDb& db, const std::string& table, int lfnr, const std::string& answer) {
    if (writeAnswer(db, table, lfnr, answer)) return true;
    db.unwrittenAnswers().keep(table, lfnr, answer);
    return !db.isConnected();
}

// The same for a row number given as text.
bool answerRowByText(CQorDb& db, const char* table, const std::string& answer, const std::string& lfnrText) {
    const auto lfnr = rowNumberOf(lfnrText);
    if (!lfnr) return false;
    return answerRow(db, table, *lfnr, answer);
}

}  // namespace

namespace {

struct QueueInfo {
    const char* name;
    bool computerColumn;  // the fifth column is the row's `Computer` (send), else its `Adresse`
};
constexpr std::array<QueueInfo, kQueueTables> kQueues{{{"send", true}, {"e_send", false}, {"send_wum", false}}};

const QueueInfo& info(QueueTable t) { return kQueues[static_cast<std::size_t>(t)]; }

// "WHERE Antwort='empty'" and, when `channelUsed`, only this computer's rows
// (the computer name bound to the placeholder).
std::string pendingCondition(const std::string& name, bool channelUsed) {
    std::string sql = " WHERE Antwort='empty'";
    if (channelUsed) sql += " AND " + name + ".Computer=?";
    return sql;
}

void retryUnwritten(CQorDb& db, const std::string& name) {
    db.unwrittenAnswers().retry(name, [&](int lfnr, const std::string& answer) {
        return writeAnswer(db, name, lfnr, answer);
    });
}

// Columns from `first` on: LFNr, Telegramm, Client, Counter, then the
// row's `Computer` (send) or its `Adresse` (e_send, send_wum).
SendRow rowFrom(SqlResult& r, int first, QueueTable t) {
    SendRow row;
    row.lfnr = r.getRowId(first);
    row.telegram = r.getString(first + 1);
    row.client = r.getInt(first + 2);
    row.counter = r.getInt(first + 3);
    if (info(t).computerColumn) row.computer = r.getString(first + 4);
    else row.address = r.getInt(first + 4);
    return row;
}

std::string fifthColumn(QueueTable t) {
    const std::string name(info(t).name);
    return info(t).computerColumn ? name + ".Computer" : std::string("Adresse");
}

// The pending rows of one queue table in LFNr order.
std::vector<SendRow> selectQueue(CQorDb& db, QueueTable t, bool channelUsed) {
    const std::string name(info(t).name);
    retryUnwritten(db, name);
    const std::string sql = "SELECT LFNr, Telegramm, Client, Counter, " + fifthColumn(t) + " FROM " + name +
                            pendingCondition(name, channelUsed) + " ORDER BY LFNr ASC";
    const std::string computer = db.computerName();
    std::vector<SendRow> rows;
    PreparedRows r = channelUsed ? db.selectPrepared(sql, {computer}) : db.selectPrepared(sql);
    while (r.fetch()) rows.push_back(rowFrom(r, 1, t));
    return rows;
}

// The pending rows of all three queue tables and this computer's service
// queue in one statement, each table's in LFNr order. The fifth column is
// `Computer` or `Adresse` by table; the service rows are left in `service`.
std::array<std::vector<SendRow>, kQueueTables> selectAllQueues(CQorDb& db, bool channelUsed,
                                                               std::vector<ServiceQueueRow>& service) {
    std::string sql;
    for (std::size_t i = 0; i < kQueueTables; ++i) {
        const auto t = static_cast<QueueTable>(i);
        const std::string name(info(t).name);
        retryUnwritten(db, name);
        if (i > 0) sql += " UNION ALL ";
        sql += "SELECT " + std::to_string(i) + " AS QueueTable, LFNr, Telegramm, Client, Counter, " + fifthColumn(t) +
               " AS Fifth FROM " + name + pendingCondition(name, channelUsed);
    }
    constexpr int kService = static_cast<int>(kQueueTables);
    sql += " UNION ALL SELECT " + std::to_string(kService) +
           " AS QueueTable, LFNr, Telegram, 0, Counter, Send_Service.Computer AS Fifth FROM Send_Service"
           " WHERE Answer = 'empty' AND Send_Service.Computer = ?";
    sql += " ORDER BY QueueTable, LFNr";
    static_assert(kQueueTables == 3);
    const std::string computer = db.computerName();
    std::array<std::vector<SendRow>, kQueueTables> rows;
    service.clear();
    PreparedRows r = channelUsed ? db.selectPrepared(sql, {computer, computer, computer, computer})
                                 : db.selectPrepared(sql, {computer});
    while (r.fetch()) {
        const int i = r.getInt(1);
        if (i == kService) {
            ServiceQueueRow row;
            row.lfnr = r.getRowId(2);
            row.telegram = r.getString(3);
            row.counter = r.getInt(5);
            service.push_back(std::move(row));
            continue;
        }
        if (i < 0 || i >= static_cast<int>(kQueueTables)) continue;
        const auto t = static_cast<QueueTable>(i);
        rows[static_cast<std::size_t>(i)].push_back(rowFrom(r, 2, t));
    }
    return rows;
}

// Reads every queue of the round in one statement and keeps the rows; the
// rows of table `t` as read are returned.
std::vector<SendRow> fetchAllQueues(CQorDb& db, bool channelUsed, QueueTable t = QueueTable::Send) {
    QueueRounds& rounds = db.queueRounds();
    std::array<std::uint64_t, kQueueTables> before{};
    for (std::size_t i = 0; i < kQueueTables; ++i) before[i] = rounds.answers(static_cast<QueueTable>(i));
    const std::uint64_t serviceBefore = rounds.serviceAnswers();
    std::vector<ServiceQueueRow> service;
    auto all = selectAllQueues(db, channelUsed, service);
    std::vector<SendRow> rows = all[static_cast<std::size_t>(t)];
    rounds.store(channelUsed, std::move(all), before);
    rounds.storeService(std::move(service), serviceBefore);
    return rows;
}

// The pending rows of a queue table for its handler: within a send round
// from the round's one read of all queues, else from the table itself.
// Rows whose answer waits to be written are left out.
std::vector<SendRow> readQueueRows(CQorDb& db, QueueTable t, bool channelUsed) {
    QueueRounds& rounds = db.queueRounds();
    std::vector<SendRow> rows;
    if (!rounds.active()) {
        rows = selectQueue(db, t, channelUsed);
    } else if (!rounds.fetched(channelUsed)) {
        rows = fetchAllQueues(db, channelUsed, t);
    } else if (!rounds.take(t, rows)) {
        const std::uint64_t before = rounds.answers(t);
        rows = selectQueue(db, t, channelUsed);
        rounds.replace(t, rows, before);
    }
    const std::string_view name = info(t).name;
    std::erase_if(rows, [&](const SendRow& row) { return db.unwrittenAnswers().holds(name, row.lfnr); });
    if (metrics::QueueCounters* q = metrics::registry().queueOfTable(name))
        metrics::set(q->rowsPending, static_cast<std::int64_t>(rows.size()));
    return rows;
}

}  // namespace

std::vector<ServiceQueueRow> CQorDb::readServiceRows() {
    QueueRounds& rounds = queueRounds_;
    std::vector<ServiceQueueRow> rows;
    if (rounds.active()) {
        if (!rounds.fetchedAny()) fetchAllQueues(*this, rounds.lastChannelUsed());
        if (rounds.takeService(rows)) return rows;
    }
    return selectServiceRows();
}

std::vector<SendRow> CQorDb::readSendRows(bool channelUsed) {
    return readQueueRows(*this, QueueTable::Send, channelUsed);
}

std::vector<SendRow> CQorDb::readEqorSendRows(bool channelUsed) {
    return readQueueRows(*this, QueueTable::EqorSend, channelUsed);
}

std::vector<SendRow> CQorDb::readWumSendRows(bool channelUsed) {
    return readQueueRows(*this, QueueTable::WumSend, channelUsed);
}

bool CQorDb::answerDevicePending(int lfnr, const Array& answer) { return answerCommandRow(lfnr, answer); }

bool CQorDb::answerDeviceOk(int lfnr) { return answerDevicePending(lfnr, Array{0x00, 0x00, 0x00, 0x51, 0x01}); }

bool CQorDb::answerDeviceQueue(const CDoorInfo& device, const CTelegram& answer) {
    if (device.lfnr == 0) return false;
    return answerRow(*this, sqlName(device.queueTableName()), device.lfnr, answer.hexText());
}

bool CQorDb::answerDeviceQueueText(const CDoorInfo& device, const std::string& answerText) {
    if (device.lfnr == 0) return false;
    return answerRow(*this, sqlName(device.queueTableName()), device.lfnr, answerText);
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
    const bool written = runOwn(*this, "UPDATE " + sqlName(device.queueTableName()) + " Set Antwort = " + quote(answer) +
                                           " WHERE Adresse = " + std::to_string(tableAddress(device)) +
                                           " AND Antwort='empty'");
    noteQueueAnswer(device.queueTableName());
    return written;
}

bool CQorDb::answerCommandRow(int lfnr, const Array& answer) {
    if (lfnr == 0) return false;
    return answerRow(*this, "Send", lfnr, toHexText(answer.span()));
}

bool CQorDb::insertSendAnswer(const CDoorInfo& device, const CTelegram& answer) {
    if (!isConnected()) return false;
    return executePrepared("INSERT INTO Send_Antwort ( LFNr, Antwort, Client ) VALUES (?, ?, ?)",
                           {device.lfnr, answer.hexText(), device.client}) == SQL_SUCCESS;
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

bool CQorDb::deleteSendRow(int lfnr) { return updatePrepared("DELETE FROM send WHERE LfNr = ?", {lfnr}); }

bool CQorDb::deleteDeviceQueueRow(const CDoorInfo& device) {
    if (device.lfnr == 0) return false;
    return updatePrepared("DELETE FROM " + sqlName(device.queueTableName()) + " WHERE LFNr = ?", {device.lfnr});
}

}  // namespace quelnet
