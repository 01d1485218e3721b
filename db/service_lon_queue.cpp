// The LON service queue `Send_Service_lon`: its pending rows, joined with
// the node they address, and their answers.
#include "db/qor_db.h"

namespace quelnet {

// Reads the rows still waiting for an answer and writes the answers back. The text 'empty' in
// Answer is the only mark of a waiting row, so a row shows up in each read until
// answerServiceLonRow overwrites it. The join leaves out a row whose Address has no entry in
// neuelonadressen.
std::vector<ServiceLonRow> CQorDb::readServiceLonQueue() {
    const std::string computer = computerName();
    std::vector<ServiceLonRow> rows;
    PreparedRows r = selectPrepared(
        "SELECT LFNr, Telegram, Counter, LONAdresse, Send_Service_lon.Address FROM Send_Service_lon, neuelonadressen"
        " WHERE Answer = 'empty' AND Send_Service_lon.Address = neuelonadressen.Address "
        " AND Send_Service_lon.Computer = ? ORDER BY LFNr",
        {computer});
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

// The answer must be something other than 'empty', or the row counts as waiting again.
bool CQorDb::answerServiceLonRow(int lfnr, const std::string& answerText) {
    return executePrepared("UPDATE Send_Service_lon Set Answer = ? WHERE LFNr = ?", {answerText, lfnr}) == SQL_SUCCESS;
}

}  // namespace quelnet
