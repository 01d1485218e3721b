/*
 * Keeps the queue rows read in a send round and decides by answer counters whether they may still
 * be used: noteQueueAnswer raises a table's counter, store and replace record the count from
 * before the read, and take compares the two.
 */
#include "db/queue_rounds.h"

#include "db/qor_db.h"
#include "device/door_info.h"

namespace quelnet {

// Removes one matching pair only; a lone quote or two different ones stay.
std::string_view unquotedTableName(std::string_view name) {
    if (name.size() >= 2 && (name.front() == '`' || name.front() == '"') && name.back() == name.front())
        return name.substr(1, name.size() - 2);
    return name;
}

bool queueTableOf(std::string_view name, QueueTable& table) {
    name = unquotedTableName(name);
    if (equalsNoCase(name, "send")) table = QueueTable::Send;
    else if (equalsNoCase(name, "e_send")) table = QueueTable::EqorSend;
    else if (equalsNoCase(name, "send_wum")) table = QueueTable::WumSend;
    else return false;
    return true;
}

void QueueRounds::store(bool channelUsed, std::array<std::vector<SendRow>, kQueueTables>&& rows,
                        const std::array<std::uint64_t, kQueueTables>& answersBefore) {
    rows_ = std::move(rows);
    answersAtRead_ = answersBefore;
    channelUsed_ = channelUsed;
    fetched_ = true;
}

bool QueueRounds::take(QueueTable t, std::vector<SendRow>& out) const {
    // With 5 answers before the read and 6 now, out stays untouched and the caller has to read the
    // table again.
    if (answers(t) != answersAtRead_[index(t)]) return false;
    out = rows_[index(t)];
    return true;
}

void QueueRounds::replace(QueueTable t, const std::vector<SendRow>& rows, std::uint64_t answersBefore) {
    rows_[index(t)] = rows;
    answersAtRead_[index(t)] = answersBefore;
}

void CQorDb::noteQueueAnswer(std::string_view table) {
    QueueTable t;
    if (queueTableOf(table, t)) queueRounds_.noteAnswer(t);
}

}  // namespace quelnet
