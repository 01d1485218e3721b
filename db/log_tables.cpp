// The two log tables the gateway writes most: `Monitor` (every report line)
// and `Historie` (its index), and how both are kept short.
#include <algorithm>
#include <cctype>
#include <optional>

#include "base/messages.h"
#include "base/settings.h"
#include "base/text_output.h"
#include "db/qor_db.h"

namespace quelnet {

namespace {
// A held line waits at most this long: a writer that finds an older one
// flushes itself, whatever the holder is doing.
constexpr auto kMonitorMaxWait = std::chrono::milliseconds(500);
// Rows per insert. Each count of rows is a prepared statement of its own, so
// a batch goes in chunks of a few sizes: up to 16 rows at once, more in chunks
// of 16, 32, 64 or 128 rows (at most 19 statements prepared for the monitor).
constexpr size_t kMonitorRowsAtOnce = 16;
constexpr size_t kMonitorRowsPerInsert = 128;

size_t monitorChunk(size_t remaining) {
    if (remaining <= kMonitorRowsAtOnce) return remaining;
    size_t chunk = kMonitorRowsPerInsert;
    while (chunk > remaining) chunk /= 2;
    return chunk;
}

// "INSERT INTO Monitor ( Computer, text, Lfnr ) VALUES (?,?,NULL),..." of `rows` rows.
std::string monitorInsert(size_t rows) {
    std::string sql = "INSERT INTO Monitor ( Computer, text, Lfnr ) VALUES ";
    for (size_t i = 0; i < rows; ++i) sql += i == 0 ? "(?,?,NULL)" : ",(?,?,NULL)";
    return sql;
}
}  // namespace

void CQorDb::writeMonitor(std::string_view text) {
    // Never while a statement runs on this thread, nor from inside a monitor insert.
    if (!dblog::monitorAllowed() || !isConnected()) return;
    auto output = textOut().lock();
    bool now = false;
    {
        std::lock_guard g(monitorMutex_);
        const auto arrived = std::chrono::steady_clock::now();
        if (monitorLines_.empty()) monitorOldest_ = arrived;
        monitorLines_.emplace_back(text);
        now = monitorHolds_ == 0 || arrived - monitorOldest_ >= kMonitorMaxWait;
    }
    if (now) flushMonitor();
}

void CQorDb::holdMonitor() {
    std::lock_guard g(monitorMutex_);
    ++monitorHolds_;
}

void CQorDb::releaseMonitor() {
    {
        std::lock_guard g(monitorMutex_);
        if (monitorHolds_ > 0) --monitorHolds_;
        if (monitorHolds_ > 0) return;
    }
    flushMonitor();
}

void CQorDb::flushMonitorIfDue(std::chrono::milliseconds age) {
    {
        std::lock_guard g(monitorMutex_);
        if (monitorLines_.empty() || std::chrono::steady_clock::now() - monitorOldest_ < age) return;
    }
    flushMonitor();
}

void CQorDb::flushMonitor() {
    if (!dblog::monitorAllowed()) return;
    {
        std::lock_guard g(monitorMutex_);
        if (monitorLines_.empty()) return;
    }
    // Under the output lock: batches reach the table in the order of their lines.
    auto output = textOut().lock();
    std::vector<std::string> lines;
    {
        std::lock_guard g(monitorMutex_);
        lines.swap(monitorLines_);
    }
    if (lines.empty() || !isConnected()) return;
    dblog::MonitorWriteScope scope;
    const std::string computer = computerName();
    std::vector<SqlValue> values;
    for (size_t first = 0; first < lines.size();) {
        const size_t rows = monitorChunk(lines.size() - first);
        values.clear();
        for (size_t i = first; i < first + rows; ++i) {
            values.emplace_back(computer);
            values.emplace_back(lines[i]);
        }
        executePrepared(monitorInsert(rows), values);
        first += rows;
    }
    trimMonitor();
}

namespace {

// The number of running numbers a log table keeps beyond its newest row. A
// property that is missing, NULL, empty, not a number or negative keeps
// everything: read as 0 it would empty the table on every insert.
std::optional<int> keptRows(std::string_view property) {
    const std::string text = getParam(property);
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    const int keep = getParamInt(property);
    if (keep < 0) return std::nullopt;
    return keep;
}

// Deletes the rows whose running number lies more than `property` below the newest.
void trimByRunningNumber(CQorDb& db, std::string_view table, std::string_view property) {
    const auto keep = keptRows(property);
    if (!keep) return;
    int lowest = 0, highest = 0;
    {
        PreparedRows r = db.selectPrepared("SELECT MIN(LfNr), MAX(LfNr) FROM " + std::string(table));
        if (!r.fetch()) return;
        lowest = r.getRowId(1);
        highest = r.getRowId(2);
    }
    if (highest - lowest > *keep) db.updatePrepared("Delete FROM " + std::string(table) + " WHERE LfNr < ?", {highest - *keep});
}

}  // namespace

void CQorDb::trimMonitor() { trimByRunningNumber(*this, "Monitor", "MaxMonitorLength"); }

void CQorDb::trimHistorie() { trimByRunningNumber(*this, "Historie", "MaxAlertLogLength"); }

SQLRETURN CQorDb::createHistorieIndex() {
    return executeStatement("create index if not exists historie_inx ON historie(Adresse, Alarmart, Quitung)");
}

}  // namespace quelnet
