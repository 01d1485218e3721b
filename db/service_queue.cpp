// The XPort service queue `Send_Service`: its pending rows and their answers.
#include "db/qor_db.h"

namespace quelnet {

// Reads this computer's unanswered rows in the order of their numbers and writes the answers back.
// A row waits as long as Answer holds 'empty', so answerServiceRow is what takes it out of the
// next read.
std::vector<ServiceQueueRow> CQorDb::selectServiceRows() {
    const std::string computer = computerName();
    std::vector<ServiceQueueRow> rows;
    PreparedRows r = selectPrepared("SELECT LFNr, Telegram, Counter FROM Send_Service WHERE Answer = 'empty' AND "
                                    "Send_Service.Computer = ? ORDER BY LFNr",
                                    {computer});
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
    const bool written = executePrepared("UPDATE Send_Service Set Answer = ? WHERE LFNr = ?", {answerText, lfnr}) == SQL_SUCCESS;
    // Noted whether or not the update succeeded; the result is taken before, so the caller still
    // learns of a failure.
    queueRounds_.noteServiceAnswer();
    return written;
}

}  // namespace quelnet
