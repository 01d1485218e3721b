#include "gateway/quelnet_comm.h"

#include "app/log_file.h"
#include "app/messages.h"
#include "app/settings.h"
#include "app/text_output.h"

namespace quelnet {

QuelnetComm::QuelnetComm() {
    // Report lines go into the monitor table while the database is usable.
    textOut().setMonitorSink([this](std::string_view prefix, std::string_view text) {
        std::string line;
        line.reserve(prefix.size() + text.size());
        line.append(prefix).append(text);
        db_.writeMonitor(line);
    });
}

QuelnetComm::~QuelnetComm() {
    textOut().setMonitorSink(nullptr);
    clearParams();
}

void QuelnetComm::AddText(std::string_view text) { textOut().addText(text); }
void QuelnetComm::AddText(int messageNumber) { textOut().addText(messageNumber); }
void QuelnetComm::writeLine(std::string_view prefix, std::string_view text) { textOut().writeLine(prefix, text); }
void QuelnetComm::AddTextNoDb(std::string_view text) { textOut().addTextNoDb(text); }

bool QuelnetComm::openDb() {
    dbName_ = getSetting("lastDatabase");
    if (!db_.openConnection()) return false;
    if (!db_.useDatabase(dbName_)) {
        AddTextNoDb("Error: useDatabase(" + dbName_ + ")");
        return false;
    }
    std::string version;
    if (!db_.checkDbVersion(version)) {
        AddText(formatMessage(8095, format("%.2f", kRequiredDbVersion).c_str(), version.c_str()));
        return false;
    }
    // Rows queued while this gateway was not running are dropped.
    db_.deleteSendRows();
    db_.deleteEqorSendRows();
    db_.deleteWumSendRows();
    db_.createHistorieIndex();
    if (!db_.loadParams()) {
        AddText("Error:openDb().quelnetProperties->load(): not loaded");
        return false;
    }
    if (getSettingInt("UseTLS") != 0) AddText(formatMessage(9069, dbName_.c_str(), getSetting("Server").c_str()));
    else AddText(formatMessage(8094, getSetting("DsnName").c_str(), dbName_.c_str()));
    return true;
}

void QuelnetComm::closeDb() { db_.closeConnection(); }

int QuelnetComm::connect() {
    if (channelsOpen_ || dbConnected_) return -1;
    logFile().loadLogPosition();
    AddText(std::string(79, '-'));
    AddText("Servicename:" + getSetting("serviceName"));
    AddText(std::string("Quelnet: V") + kGatewayVersion);
    db_.setForceUpdate(getSettingInt("ForceUpdate"));

    dbConnected_ = openDb();
    if (!dbConnected_) {
        AddTextNoDb("DB fehler");
        closeDb();
        return -1;
    }

    const int communication = getParamInt("Communication");
    const int lanOn = getParamInt("LanOn");
    const int lonOn = getParamInt("LonOn");
    const int tc65On = getParamInt("TC65On");
    const int watchdogInterval = getParamInt("WatchdogInterval");
    const std::string pcUid = getSetting("PC_UID");
    AddText("Quelnet UID:" + pcUid);
    db_.writeGatewayVersion(kGatewayVersion, pcUid);

    // Channels: this build opens none. Their parameter sets are made sure of
    // as the channels' open steps do (default rows of every driver).
    if (communication == 0 || lonOn == 1 || lanOn == 1 || tc65On == 1)
        for (const char* driver : kCommDrivers) db_.ensureCommParams(driver);
    const OpenChannels opened;

    // No channel opened: -1, the database stays connected.
    db_.writeCommunicationStart(communication, watchdogInterval, opened);
    return -1;
}

int QuelnetComm::disconnect() {
    if (!channelsOpen_ && !dbConnected_) {
        logFile().setFlushAlways();
        appendLogLine("----\n");
        logFile().saveLogPosition();
        return 0;
    }
    db_.writeCommunicationStop();
    channelsOpen_ = false;
    AddText(7083);
    AddText(8098);
    db_.clearSendAnswers();
    AddText(formatMessage(7019, dbName_.c_str()));
    closeDb();
    dbConnected_ = false;
    logFile().setFlushAlways();
    appendLogLine("----\n");
    logFile().saveLogPosition();
    return 0;
}

}  // namespace quelnet
