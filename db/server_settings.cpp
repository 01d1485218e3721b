// What the gateway reads of the server's own configuration.
#include "db/server_settings.h"

#include "db/qor_db.h"

namespace quelnet {

// Asks a MySQL server how it compares table names and words the message for a setting that does
// not fit. A result of -1 means no answer: another dialect, a failed query or no row. So -1 must
// not be taken for a setting.
int CQorDb::lowerCaseTableNames() {
    if (dialect() != SqlDialect::MySql) return -1;
    ScopedStatement statement(*this);
    SqlResult r = executeSelect(statement.get(), "SELECT @@lower_case_table_names");
    if (!r.fetch()) return -1;
    return r.getInt(1);
}

std::string tableNameCaseText(int lowerCaseTableNames) {
    return "Der Datenbankserver vergleicht Tabellennamen mit Gross-/Kleinschreibung (lower_case_table_names=" +
           std::to_string(lowerCaseTableNames) +
           "): die Tabellen der Datenbank werden so nicht gefunden. Der Server braucht lower_case_table_names=1, "
           "gesetzt vor dem Anlegen seines Datenverzeichnisses.";
}

}  // namespace quelnet
