#include "gateway/quelnet_comm.h"

#include "gateway/eqor/eqor_handler.h"
#include "gateway/standby_pair.h"
#include "gateway/wum/wum_handler.h"

#include "base/log_file.h"
#include "base/messages.h"
#include "base/settings.h"
#include "base/text_output.h"
#include "db/server_settings.h"

namespace quelnet {

QuelnetComm::QuelnetComm()
    : eqor_(std::make_unique<EqorHandler>(*this)), wum_(std::make_unique<WumHandler>(*this)) {
    // Report lines go into the monitor table while the database is usable.
    textOut().setMonitorSink([this](std::string_view prefix, std::string_view text) {
        std::string line;
        line.reserve(prefix.size() + text.size());
        line.append(prefix).append(text);
        db_.writeMonitor(line);
    });
}

QuelnetComm::~QuelnetComm() {
    // A run that ends without disconnect (an exception, a test) still stops
    // every thread before the objects they use go away.
    timerSwitch_.stopPump();
    stopSendThread();
    metrics_.stop();
    channels_.closeAll();
    destroyDevices();
    textOut().setMonitorSink(nullptr);
    clearParams();
}

void QuelnetComm::AddText(std::string_view text) { textOut().addText(text); }
void QuelnetComm::AddText(int messageNumber) { textOut().addText(messageNumber); }
void QuelnetComm::writeLine(std::string_view prefix, std::string_view text, int colour) {
    textOut().writeLine(prefix, text, colour);
}
void QuelnetComm::AddTextNoDb(std::string_view text) { textOut().addTextNoDb(text); }

bool QuelnetComm::AddReceiveErrorText(std::string_view kind, std::string_view text) {
    std::string line(text);
    if (!limitReceiveErrorLine(kind, line)) return false;
    AddText(line);
    return true;
}

bool QuelnetComm::limitReceiveErrorLine(std::string_view kind, std::string& text) {
    std::uint64_t skipped = 0;
    if (!receiveErrorLines_.allow(kind, skipped)) return false;
    if (skipped != 0)
        text += format(" (%llu gleichartige Meldungen ausgelassen)", static_cast<unsigned long long>(skipped));
    return true;
}

bool QuelnetComm::openDb() {
    dbName_ = getSetting("lastDatabase");
    if (!db_.openConnection()) return false;
    if (!db_.useDatabase(dbName_)) {
        AddTextNoDb("Error: useDatabase(" + dbName_ + ")");
        return false;
    }
    // A server that compares table names by case misses every table the
    // statements name in mixed case, the version table first: say so.
    const int lowerCase = db_.lowerCaseTableNames();
    if (lowerCase >= 0 && lowerCase != 1) AddTextNoDb(tableNameCaseText(lowerCase));
    std::string version;
    if (!db_.checkDbVersion(version)) {
        AddText(formatMessage(8095, format("%.2f", kRequiredDbVersion).c_str(), version.c_str()));
        return false;
    }
    // Rows queued while this gateway was not running are dropped; a gateway
    // of a standby pair serves them from where they stand.
    if (!standby_) {
        db_.deleteSendRows();
        db_.deleteEqorSendRows();
        db_.deleteWumSendRows();
    }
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
    // A gateway of a standby pair that does not hold the lock waits (0).
    if (!standbyReadyToServe()) return 0;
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

    communication_ = getParamInt("Communication");
    channels_.lanOn = getParamInt("LanOn");
    channels_.lonOn = getParamInt("LonOn");
    channels_.tc65On = getParamInt("TC65On");
    const int vacationOn = getParamInt("VacationOn");
    const int watchdogInterval = getParamInt("WatchdogInterval");
    logSize_ = getParamInt("LogSize");
    const std::string pcUid = getSetting("PC_UID");
    AddText("Quelnet UID:" + pcUid);
    db_.writeGatewayVersion(kGatewayVersion, pcUid);

    openChannels();

    int result = -1;
    if (channelsOpen_) {
        AddText(8097);
        db_.armPanelStart();
        timerSwitch_.configure(getSettingInt("Plan2LoadInterval"));
        db_.loadDevices(channelUsed_, [this](const DeviceRow& row) { addDevice(row); });
        timerSwitch_.start(vacationOn);
        // The send thread reads the metrics' interval marks from its first round.
        metrics_.start();
        startSendThread();
        db_.resetWatchdog();
        db_.writeWatchdog();
        const int filter = getParamInt("AddressFilter");
        if (filter >= 0) AddText(format("%s %05d", std::string(messageText(7122)).c_str(), filter));
        result = 1;
    }
    OpenChannels opened;
    opened.lan = channelOpen(ChannelId::Lan);
    opened.lon = channels_.serialLonConnected || channels_.linkServerConnected || channels_.lonWrapperOpened;
    // `TC65` is stamped by the GSM channel once the modem reports ready, not when its port opens.
    opened.tc65 = false;
    opened.rs232 = communication_ == 0 && channels_.rs232Connected;
    db_.writeCommunicationStart(communication_, watchdogInterval, opened);
    if (result < 0) {
        // No channel: channels and database are closed again, so the next connect tries anew.
        AddText("Keine Kommunikation geöffnet.");
        channels_.closeAll();
        closeDb();
        dbConnected_ = false;
        if (standby_) standby_->connectFailed();
    } else if (standby_) {
        standby_->serving();
    }
    return result;
}

void QuelnetComm::actOnRunState() {
    switch (runState.load()) {
        case kRunDisconnect:
            runState = kRunEnd;
            break;
        case kRunRestart:
            disconnect();
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            connect();
            runState = kRunRunning;
            break;
        case kRunConnect:
            connect();
            runState = kRunRunning;
            break;
        default:
            break;
    }
    standbyStep();
}

int QuelnetComm::disconnect() {
    timerSwitch_.stopPump();
    if (!channelsOpen_ && !dbConnected_) {
        if (standby_) standby_->disconnected();
        logFile().setFlushAlways();
        appendLogLine("----\n");
        logFile().saveLogPosition();
        return 0;
    }
    // A gateway that lost its lock writes no row of the computer it served:
    // another gateway serves it now.
    const bool fenced = standby_ && standby_->fenced();
    if (!fenced) db_.writeCommunicationStop();
    stopSendThread();
    metrics_.stop();
    currentDevice = -1;
    channels_.closeAll();
    {
        GatewayLock lock(ackMutex_);
        std::vector<CDoorInfo*> all;
        for (const auto& d : devices_) all.push_back(d.get());
        if (!fenced) db_.resetAllStatus(all);
    }
    channelUsed_ = false;
    channelsOpen_ = false;
    AddText(7083);
    destroyDevices();
    AddText(8098);
    if (!fenced) db_.clearSendAnswers();
    AddText(formatMessage(7019, dbName_.c_str()));
    closeDb();
    dbConnected_ = false;
    if (standby_) standby_->disconnected();
    logFile().setFlushAlways();
    appendLogLine("----\n");
    logFile().saveLogPosition();
    return 0;
}

void QuelnetComm::destroyDevices() {
    // Records go only under the ACK mutex: no receive path may hold one.
    ackMutex_.lock();
    devices_.clear();
    pendingDevices_.clear();
    ++tableGeneration_;
    duePolls_.clear();
    ackMutex_.unlock();
}

}  // namespace quelnet
