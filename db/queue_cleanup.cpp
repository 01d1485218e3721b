// Deleting this computer's queue rows at start-up and the answer log at shut-down.
#include "db/qor_db.h"

namespace quelnet {
namespace {

bool runDelete(CQorDb& db, const std::string& sql) {
    ScopedStatement statement(db);
    return db.executeQuery(sql, statement.get()) == SQL_SUCCESS;
}

}  // namespace

bool CQorDb::deleteSendRows() { return runDelete(*this, "DELETE FROM send WHERE Computer = " + quote(computerName())); }
bool CQorDb::deleteEqorSendRows() { return runDelete(*this, "DELETE FROM e_send WHERE Computer = " + quote(computerName())); }
bool CQorDb::deleteWumSendRows() { return runDelete(*this, "DELETE FROM send_wum WHERE Computer = " + quote(computerName())); }
bool CQorDb::clearSendAnswers() { return runDelete(*this, "DELETE FROM send_antwort"); }

}  // namespace quelnet
