// The two log tables the gateway writes most: `Monitor` (every report line)
// and `Historie` (its index).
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

void CQorDb::trimMonitor() {
    // Without the property (or with a negative one) nothing is deleted.
    const int keep = getParamInt("MaxMonitorLength");
    if (keep < 0) return;
    int lowest = 0, highest = 0;
    {
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(statement.get(), "SELECT MIN(LfNr), MAX(LfNr) FROM Monitor");
        if (!r.fetch()) return;
        lowest = r.getRowId(1);
        highest = r.getRowId(2);
    }
    if (highest - lowest > keep) executeUpdate(format("Delete FROM Monitor WHERE LfNr < %d", highest - keep));
}

SQLRETURN CQorDb::createHistorieIndex() {
    return executeStatement("create index if not exists historie_inx ON historie(Adresse, Alarmart, Quitung)");
}

}  // namespace quelnet
