#include "gateway/quelnet_comm.h"

#include "app/log_file.h"
#include "app/settings.h"
#include "app/text_output.h"

namespace quelnet {

QuelnetComm::QuelnetComm() = default;

QuelnetComm::~QuelnetComm() { clearParams(); }

void QuelnetComm::AddText(std::string_view text) { textOut().addText(text); }
void QuelnetComm::AddText(int messageNumber) { textOut().addText(messageNumber); }
void QuelnetComm::writeLine(std::string_view prefix, std::string_view text) { textOut().writeLine(prefix, text); }
void QuelnetComm::AddTextNoDb(std::string_view text) { textOut().addTextNoDb(text); }

bool QuelnetComm::openDb() {
    // The database layer is not part of this build yet: the database is unavailable.
    return false;
}

void QuelnetComm::closeDb() {}

int QuelnetComm::connect() {
    if (channelsOpen_ || dbConnected_) return -1;
    logFile().loadLogPosition();
    AddText(std::string(79, '-'));
    AddText("Servicename:" + getSetting("serviceName"));
    AddText(std::string("Quelnet: V") + kGatewayVersion);

    dbConnected_ = openDb();
    if (!dbConnected_) {
        AddTextNoDb("DB fehler");
        closeDb();
        return -1;
    }
    return -1;
}

int QuelnetComm::disconnect() {
    if (!channelsOpen_ && !dbConnected_) {
        logFile().setFlushAlways();
        appendLogLine("----\n");
        logFile().saveLogPosition();
        return 0;
    }
    channelsOpen_ = false;
    closeDb();
    dbConnected_ = false;
    logFile().setFlushAlways();
    appendLogLine("----\n");
    logFile().saveLogPosition();
    return 0;
}

}  // namespace quelnet
