// The LON service queue `Send_Service_lon`: its pending rows, joined with
// the node they address, and their answers.
#include "db/qor_db.h"

namespace quelnet {

std::vector<ServiceLonRow> CQorDb::readServiceLonQueue() {
    const std::string sql =
        "SELECT LFNr, Telegram, Counter, LONAdresse, Send_Service_lon.Address FROM Send_Service_lon, neuelonadressen"
        " WHERE Answer = 'empty' AND Send_Service_lon.Address = neuelonadressen.Address "
        " AND Send_Service_lon.Computer = " + quote(computerName()) + " ORDER BY LFNr";
    std::vector<ServiceLonRow> rows;
    ScopedStatement statement(*this);
    SqlResult r = executeSelect(statement.get(), sql);
    while (r.fetch()) {
        ServiceLonRow row;
        row.lfnr = r.getInt(1);
        row.telegram = r.getString(2);
        if (row.telegram.size() > 1000) row.telegram.resize(1000);
        row.counter = r.getInt(3);
        row.lonAddress = r.getString(4);
        row.address = r.getInt(5);
        rows.push_back(std::move(row));
    }
    return rows;
}

bool CQorDb::answerServiceLonRow(int lfnr, const std::string& answerText) {
    ScopedStatement statement(*this);
    return executeQuery("UPDATE Send_Service_lon Set Answer = " + quote(answerText) +
                            " WHERE LFNr = " + std::to_string(lfnr),
                        statement.get()) == SQL_SUCCESS;
}

}  // namespace quelnet
