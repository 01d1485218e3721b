// The XPort service queue `Send_Service`: its pending rows and their answers.
#include "db/qor_db.h"

namespace quelnet {

std::vector<ServiceQueueRow> CQorDb::readServiceRows() {
    const std::string sql = "SELECT LFNr, Telegram, Counter FROM Send_Service WHERE Answer = 'empty' AND "
                            "Send_Service.Computer = " + quote(computerName()) + " ORDER BY LFNr";
    std::vector<ServiceQueueRow> rows;
    ScopedStatement statement(*this);
    SqlResult r = executeSelect(statement.get(), sql);
    while (r.fetch()) {
        ServiceQueueRow row;
        row.lfnr = r.getRowId(1);
        row.telegram = r.getString(2);
        if (row.telegram.size() > 1000) row.telegram.resize(1000);
        row.counter = r.getInt(3);
        rows.push_back(std::move(row));
    }
    return rows;
}

bool CQorDb::answerServiceRow(int lfnr, const std::string& answerText) {
    ScopedStatement statement(*this);
    return executeQuery("UPDATE Send_Service Set Answer = " + quote(answerText) + " WHERE LFNr = " + std::to_string(lfnr),
                        statement.get()) == SQL_SUCCESS;
}

}  // namespace quelnet
