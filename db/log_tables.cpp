// The two log tables the gateway writes most: `Monitor` (every report line)
// and `Historie` (its index), and how both are kept short.
#include <cctype>
#include <optional>

#include "app/messages.h"
#include "app/settings.h"
#include "db/qor_db.h"

namespace quelnet {

void CQorDb::writeMonitor(std::string_view text) {
    // Never while a statement runs on this thread, nor from inside a monitor insert.
    if (!dblog::monitorAllowed() || !isConnected()) return;
    dblog::MonitorWriteScope scope;
    execute("INSERT INTO Monitor ( Computer, text, Lfnr ) VALUES (" + quote(computerName()) + "," + quote(text) + ",NULL)");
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
        ScopedStatement statement(db);
        SqlResult r = db.executeSelect(statement.get(), "SELECT MIN(LfNr), MAX(LfNr) FROM " + std::string(table));
        if (!r.fetch()) return;
        lowest = r.getRowId(1);
        highest = r.getRowId(2);
    }
    if (highest - lowest > *keep)
        db.executeUpdate("Delete FROM " + std::string(table) + format(" WHERE LfNr < %d", highest - *keep));
}

}  // namespace

void CQorDb::trimMonitor() { trimByRunningNumber(*this, "Monitor", "MaxMonitorLength"); }

void CQorDb::trimHistorie() { trimByRunningNumber(*this, "Historie", "MaxAlertLogLength"); }

SQLRETURN CQorDb::createHistorieIndex() {
    return executeStatement("create index if not exists historie_inx ON historie(Adresse, Alarmart, Quitung)");
}

}  // namespace quelnet
