#pragma once
// CQorDb: the one database object through which every statement of the
// gateway runs (MariaDB/MySQL through unixODBC). It keeps the connection,
// runs statements one at a time under its statement lock, classifies driver
// errors (a lost connection clears `isConnected` until `reconnect`), and
// holds the table operations, grouped by table family in their own files.
#include <sql.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/queue_rounds.h"
#include "db/unwritten_answers.h"
#include "db/db_log.h"
#include "db/device_registry.h"
#include "db/prepared_statement.h"
#include "db/sql_result.h"
#include "db/sql_text.h"
#include "telegram/comm_param_source.h"
#include "timeswitch/plan_model.h"

namespace quelnet {

// The schema version the gateway needs at least.
inline constexpr double kRequiredDbVersion = 4.536;

// Channels that were opened by `connect`, for this computer's `communication` row.
struct OpenChannels {
    bool lan = false;    // LAN listeners
    bool lon = false;    // serial LON gateway, LON driver interface or link server
    bool tc65 = false;   // GSM modem ready (else stamped by writeTc65Ready once it is)
    bool rs232 = false;  // serial channel with the RS232 adapter
};

// The settings of one login, as the connection string is built from them.
struct LoginSettingsView {
    std::string driver, server, database, sslMode, sslCa, sslVerify, tlsVersions, dsn, user, password;
    std::string driverOptions;  // the setting `DriverOptions`: "KEY=value;..." added as given
    int port = 0;
    int useTls = 0;
};

// Time-outs of every statement on the connection, in seconds (the driver's
// READ_TIMEOUT and WRITE_TIMEOUT): a server that stops answering without
// closing the connection fails the statement with a lost-connection state.
inline constexpr int kDbReadTimeout = 20;
inline constexpr int kDbWriteTimeout = 20;
inline constexpr int kLoginTimeout = 15;
inline constexpr int kReconnectLoginTimeout = 5;

class CDoorInfo;
class CTelegram;

// The rows of a prepared SELECT. The prepared handle is shared by every
// thread that runs the same text, so the rows hold the statement lock until
// they go; read them and let them go at once.
class PreparedRows : public SqlResult {
public:
    PreparedRows(dblog::StatementLock lock, SQLHSTMT handle) : SqlResult(handle), lock_(std::move(lock)) {}
    ~PreparedRows() {
        if (valid()) SQLFreeStmt(handle(), SQL_CLOSE);
    }
    PreparedRows(const PreparedRows&) = delete;
    PreparedRows& operator=(const PreparedRows&) = delete;

private:
    dblog::StatementLock lock_;
};
class Array;


// A pending row of the LON service queue `Send_Service_lon` with its node.
struct ServiceLonRow {
    int lfnr = 0;
    std::string telegram;
    int counter = 0;
    std::string lonAddress;  // neuelonadressen.LONAdresse
    int address = 0;         // device address number
};

class CQorDb : public CommParamSource {
public:
    CQorDb();
    ~CQorDb() override;
    CQorDb(const CQorDb&) = delete;
    CQorDb& operator=(const CQorDb&) = delete;

    // ---- connection (qor_db_connection.cpp) ----
    // First login (DSN, or the DSN-less string when `UseTLS` is 1).
    bool openConnection();
    // Selects the database ("USE", dialect 2 "SET SCHEMA").
    bool useDatabase(const std::string& name);
    // Full re-login and database selection under the database mutex; on
    // success this computer's `send` rows are deleted.
    bool reconnect(const std::string& name);
    // Frees the main statement, the connection and the environment. Always true.
    bool closeConnection();
    bool freeEnvironment();
    bool isConnected() const;

    // The value of the `Computer` column of this gateway's rows: the setting
    // `StandbyFor` when set (a gateway of a standby pair), else the setting
    // `ComputerName` when set, else the full host name.
    std::string computerName() const;
    std::string currentDatabase() const;
    int databaseType() const { return dbType_; }
    SqlDialect dialect() const { return dialectOf(dbType_); }
    // "MutexToProtectDatabase": held by `reconnect` and by callers that must
    // not run during a reconnect (link-server events).
    std::recursive_mutex& databaseMutex() { return databaseMutex_; }
    // The statement lock, for sequences that must run back to back on the
    // connection (INSERT then SELECT LAST_INSERT_ID()). Recursive.
    dblog::StatementLock lockStatements() { return dblog::StatementLock(statementLock_); }

    // A value escaped and quoted for a string literal in this dialect and in
    // the connection's sql_mode (NO_BACKSLASH_ESCAPES is read at each login).
    std::string quote(std::string_view value) const { return sqlQuote(value, dialect(), backslashEscapes_); }
    bool backslashEscapes() const { return backslashEscapes_; }
    // 14-digit local time stamp YYYYMMDDhhmmss.
    static std::string getTimeStamp();

    // ---- statements (qor_db_execute.cpp) ----
    SQLHSTMT getStatement();
    bool freeStatement(SQLHSTMT& statement);
    SQLHSTMT mainStatement() const { return mainStatement_; }
    // The one place where statements run.
    SQLRETURN executeQuery(std::string_view text, SQLHSTMT statement);
    // Own handle; the code of executeQuery.
    SQLRETURN executeStatement(std::string_view text);
    bool execute(std::string_view text);
    // Own handle; failures are logged with their diagnostics; true only for SQL_SUCCESS.
    bool executeUpdate(std::string_view text);
    // Runs a SELECT on the caller's handle; the result holds the handle on success.
    SqlResult executeSelect(SQLHSTMT statement, std::string_view text);
    // The statements that run every round or every poll: `text` (with '?'
    // where the values go) is prepared once per login and then executed with
    // `values` bound. A failure is reported like one of executeQuery, and the
    // statement is prepared again the next time.
    SQLRETURN executePrepared(std::string_view text, std::span<const SqlValue> values);
    SQLRETURN executePrepared(std::string_view text, std::initializer_list<SqlValue> values = {}) {
        return executePrepared(text, std::span<const SqlValue>(values.begin(), values.size()));
    }
    // The same with the reports of executeUpdate; true only for SQL_SUCCESS.
    bool updatePrepared(std::string_view text, std::initializer_list<SqlValue> values = {});
    // A prepared SELECT; the rows are invalid when it failed.
    PreparedRows selectPrepared(std::string_view text, std::initializer_list<SqlValue> values = {});
    // The statements prepared on the current login.
    size_t preparedCount();
    // Logs the handle's diagnostics; marks the connection lost when they say so.
    void handleSqlError(SQLRETURN code, SQLSMALLINT handleType, SQLHANDLE handle);
    void logDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, int callSite);

    // ---- device registry (device_registry.cpp) ----
    using DeviceSink = std::function<void(const DeviceRow&)>;
    // The devices this computer serves. `channelUsed`: the gateway's
    // channel-used flag (a channel other than the plain RS232 adapter).
    // Each row is handed to `onDevice` (the gateway's add-device step) before
    // its log line is written, and returned in the list.
    std::vector<DeviceRow> loadDevices(bool channelUsed, const DeviceSink& onDevice = {});
    std::optional<DeviceRow> loadDevice(int addressNumber);
    std::optional<DeviceInfo> readDeviceInfo(int addressNumber);
    // Only for devices that are not of an EQor type (32, 33, 34, 54).
    void setDeviceSubDoor(int addressNumber, int typeCode, std::uint8_t statusByte);
    // A LON node seen by its service-pin message (ids as hex text).
    bool registerLonNode(const std::string& nodeIdHex, const std::string& programIdHex, const std::string& remoteId);
    std::string getLonProgramId(const std::string& nodeIdHex);
    bool storeXportDoor(const XportAdapterRecord& adapter);
    // The device's LAN port from the adapter's D0 record, or -1.
    int getXportRecordValue(const std::string& ipAddress);
    bool assignRemoteId(const RemoteIdTarget& device, const std::string& hostLonId, const std::string& gsmHostNumber);
    void setHostLonId(const std::string& hostLonId);

    // ---- gateway parameter row and version (gateway_params.cpp) ----
    bool ensureQuelnetParamRow();
    // Every column of this computer's `quelnet_param` row, in column order.
    bool loadQuelnetParams(std::vector<std::pair<std::string, std::string>>& out);
    // Makes sure the row exists and refills the communication parameter map from it.
    bool loadParams();
    bool writeGatewayVersion(const std::string& version, const std::string& pcUid);
    // True when `dbVersion` holds 4.536 or more; the text read goes to `version`.
    bool checkDbVersion(std::string& version);
    // The server's `lower_case_table_names` (1: table names compare without
    // regard to case, as the gateway's statements need); -1 when not read.
    int lowerCaseTableNames();

    // ---- communication rows (communication_rows.cpp) ----
    void writeCommunicationStart(int communication, int watchdogInterval, const OpenChannels& channels);
    void writeCommunicationStop();
    // The GSM modem reports ready: this computer's `TC65` column gets the time
    // stamp (kept for a start row written after it).
    void writeTc65Ready();
    // At most once per max(1, WatchdogInterval / 1000) seconds.
    void writeWatchdog();
    void resetWatchdog() { lastWatchdog_ = 0; }

    // ---- channel parameters (comm_params.cpp) ----
    // Inserts the default rows of `driver` for this computer when it has none.
    bool ensureCommParams(const std::string& driver) override;
    bool loadCommParams(const std::string& driver, std::map<std::string, std::string>& out) override;

    // ---- queue clean-up (queue_cleanup.cpp) ----
    bool deleteSendRows();
    bool deleteEqorSendRows();
    bool deleteWumSendRows();
    bool clearSendAnswers();

    // ---- send queues (send_queue.cpp) ----
    // Pending rows of `send` in LFNr order; only this computer's when `channelUsed`.
    std::vector<SendRow> readSendRows(bool channelUsed);
    // Pending rows of `e_send` in LFNr order, with `Adresse`; only this computer's when `channelUsed`.
    std::vector<SendRow> readEqorSendRows(bool channelUsed);
    // The same of `send_wum`.
    std::vector<SendRow> readWumSendRows(bool channelUsed);
    // ---- XPort service queue (service_queue.cpp) ----
    // The pending `Send_Service` rows of this computer in `LFNr` order:
    // within a send round from the round's one read of all queues (send_queue.cpp).
    std::vector<ServiceQueueRow> readServiceRows();
    // The same from the table itself.
    std::vector<ServiceQueueRow> selectServiceRows();
    // Writes a job's answer (hex text) into its row.
    bool answerServiceRow(int lfnr, const std::string& answerText);
    // The pending LON service rows of this computer, in LFNr order (service_lon_queue.cpp).
    std::vector<ServiceLonRow> readServiceLonQueue();
    bool answerServiceLonRow(int lfnr, const std::string& answerText);
    // "UPDATE Send Set Antwort = '<hex>' WHERE LFNr = <lfnr>"; nothing (false) for lfnr 0.
    bool answerDevicePending(int lfnr, const Array& answer);
    bool answerDeviceOk(int lfnr);
    // The device's queue table row of its pending command. The answering
    // operations give true also for an answer kept while the server is away
    // (written before the table is read again).
    bool answerDeviceQueue(const CDoorInfo& device, const CTelegram& answer);
    // The same with an answer given as hex text.
    bool answerDeviceQueueText(const CDoorInfo& device, const std::string& answerText);
    bool answerSend(const std::string& answer, const std::string& lfnrText);
    bool answerEqorSend(const std::string& answer, const std::string& lfnrText);
    bool answerWumSend(const std::string& answer, const std::string& lfnrText);
    bool answerAllPending(const CDoorInfo& device, const std::string& answer);
    bool answerCommandRow(int lfnr, const Array& answer);
    // Answers whose write failed, written again before their queue is read.
    UnwrittenAnswers& unwrittenAnswers() { return unwrittenAnswers_; }
    // The queue reads of a send round (queue_rounds.h); QueueRound scopes one.
    QueueRounds& queueRounds() { return queueRounds_; }
    // An answer was written (or tried) into the queue table `table` (quoted or not); other tables are ignored.
    void noteQueueAnswer(std::string_view table);
    bool insertSendAnswer(const CDoorInfo& device, const CTelegram& answer);
    bool recordNack(const CDoorInfo& device, const std::string& nackType);
    // A new empty row of `table`; its LFNr, 0 when none could be read.
    int getFreeEntry(const std::string& table);
    bool enqueueSend(const std::string& telegramHex, const std::string& computer = {});
    bool enqueueEqorSend(const std::string& telegramHex, const std::string& computer = {});
    bool enqueueForDevice(const CDoorInfo& device, std::uint8_t command, const std::string& dataHex,
                          const std::string& computer = {});
    bool deleteSendRow(int lfnr);
    // Deletes the device's current row (`lfnr`) from its own queue table.
    bool deleteDeviceQueueRow(const CDoorInfo& device);

    // ---- status and event tables (status_tables.cpp) ----
    // Main status: insert on the device's first in this run, else update;
    // with `ForceUpdate` an unchanged telegram is not written. True when
    // written or unchanged; the device keeps the telegram as its copy.
    bool storeStatus(CDoorInfo& device, const CTelegram& status);
    // Extended status by its index (data byte 0); an unchanged one writes
    // nothing (false). Indexes above 6 are always written, never remembered.
    bool storeExtendedStatus(CDoorInfo& device, const CTelegram& status);
    // The same, updating the existing row; always remembers (indexes 0-6).
    bool updateStatusExt(CDoorInfo& device, const CTelegram& status);
    bool storeConfigStatus(const CDoorInfo& device, const CTelegram& status);
    bool storeHbqStatus(const CDoorInfo& device, const CTelegram& status, const std::string& typeText);
    bool storeHbqIoStatus(const CTelegram& status, const CDoorInfo& device);
    bool clearHbqStatus(const CDoorInfo& device);
    bool clearHbqIoStatus(const CDoorInfo& device);
    bool storeHbqExt(const CDoorInfo& device, const CTelegram& ext);
    bool updateHbqExt(const CDoorInfo& device, const CTelegram& ext);
    // Alarms of a main status telegram into `Historie`; true when it was updated.
    bool evaluateAlarms(const CTelegram& status, CDoorInfo& device);
    // Zero status, no extended status (rows and the device's copies), and
    // the offline alarm " 00 00" unless one is open. True when it is in place.
    bool markDeviceOffline(CDoorInfo& device);
    // Every device of the table shown as not answering.
    bool resetAllStatus(const std::vector<CDoorInfo*>& devices);
    void logCommand(const CDoorInfo& device, const std::string& command, int source);
    // Keeps about `MaxAlertLogLength` + 1 running numbers (log_tables.cpp).
    void trimHistorie();
    void trimHistoryPolling(const CDoorInfo& device);
    int getVisualNotify(int addressNumber);
    // `Historie` rows of a device: whether every one the gateway knows of is
    // acknowledged. A row the gateway adds for the device unsettles it (call
    // before and after the insert); a settlement counts only when no row was
    // added anywhere since `historieChanges()` was read before it.
    std::uint64_t historieChanges();
    void settleHistorie(int address, std::uint64_t changesBefore);
    void unsettleHistorie(int address);
    bool historieSettled(int address);

    // ---- plan tables (plan_tables.cpp) ----
    // All plans: week plans, day plans with their zones, special days,
    // vacations. They are read into new maps that replace `plans` only when
    // every query succeeded; otherwise `plans` stays as it was (false).
    bool loadPlans(PlanMaps& plans);
    // The parts of loadPlans; false when a query failed.
    bool loadDayPlans(SQLHSTMT statement, PlanMap<DayPlan>& dayPlans);
    bool loadTimeZones(int dayPlanId, std::vector<TimeZone>& zones);
    bool loadWeekPlans(SQLHSTMT statement, PlanMap<WeekPlan>& weekPlans);
    bool loadHolidayPlans(SQLHSTMT statement, PlanMap<Holyday>& holydays);
    bool loadVacations(SQLHSTMT statement, PlanMap<Vacation>& vacations);
    // A device's week plan, time-switch flag, special days and vacations (by state.address).
    void loadDevicePlans(TimeSwitchState& state);
    // Summer-time use and period of the device at `addressText` ("HH LL");
    // the outputs stay as they are when the device has no row.
    void readDstSettings(const std::string& addressText, bool& useDst, std::string& start, std::string& end);
    // The same into the device record's dstInUse, dstStart and dstEnd.
    void readDstSettings(CDoorInfo& device);
    // " DD MM" (UTC) of a date in milliseconds since 1970; " 00 00" for 0.
    static std::string formatDayMonth(std::int64_t millis);

    // ---- monitor and history tables (log_tables.cpp) ----
    // Inserts one line into `Monitor` while connected; lines produced while a
    // statement runs on this thread are not inserted. While the monitor is
    // held the line is collected instead and written by the next flush, in
    // the order the lines came.
    void writeMonitor(std::string_view text);
    // Holds the monitor (counted): lines are collected until the last hold
    // is released, which writes them. The send thread holds it while it runs
    // and flushes at the end of a round once its oldest line has waited
    // 100 ms; a device load holds it while it reports.
    void holdMonitor();
    void releaseMonitor();
    // Writes the collected lines as one multi-row insert, then looks at the
    // table's size once.
    void flushMonitor();
    // The same once the oldest collected line has waited `age`.
    void flushMonitorIfDue(std::chrono::milliseconds age);
    // Keeps about `MaxMonitorLength` + 1 running numbers; a missing, empty
    // or negative property deletes nothing.
    void trimMonitor();
    SQLRETURN createHistorieIndex();

    // ---- door panel (door_panel.cpp) ----
    // The gateway's device record of an address text, null when none.
    using DeviceLookup = std::function<CDoorInfo*(const std::string& addressText)>;
    // A button telegram ('v') of a panel module: the linked door's command.
    bool sendCommand(CDoorInfo& panel, const CTelegram& telegram, const DeviceLookup& find);
    // A door-state telegram of an RW41 panel: its doors' buttons and its modules' lamps.
    void updateRw41Panel(CDoorInfo& panel, const CTelegram& telegram, const DeviceLookup& find);
    void updatePanelsForDoor(CDoorInfo& panel, std::uint8_t flags, const DeviceLookup& find);
    void refreshRw41Panels(CDoorInfo& panel, std::uint8_t lamp, const DeviceLookup& find);
    // A main status telegram of a door or panel module (before it is stored).
    void evaluateDoorPanel(CDoorInfo& device, const CTelegram& status, const DeviceLookup& find);
    void assertModuleLamp(CDoorInfo& device, const CTelegram& status, const DeviceLookup& find);
    bool sendRw41DoorParams(CDoorInfo& door);
    bool updateDoorButtons(CDoorInfo& door, int value, int source);
    // Queues the time switch's command for a door (value 3 unlock, 4 lock)
    // and records it in the history. True only when the command row was
    // written; otherwise the cause is logged and nothing is recorded.
    bool updateDoorPanelParam(CDoorInfo& door, int value);
    // `number`: the module's address bytes as a number (0-based).
    bool setPanelLamp(int number, std::uint8_t lamp, const DeviceLookup& find);
    void sendHbqPanelStates(const CDoorInfo& device);
    // Polling step of a panel module and of a door with a timed release.
    bool sendPanelStates(CDoorInfo& panel);
    bool checkReleaseTimes(CDoorInfo& door);
    bool hasTableauPanel(const CDoorInfo& device);
    // Set at construction and whenever the channels are connected: the first
    // door-state answer of an RW41 panel to its 'D' request updates the panels.
    void armPanelStart() { panelStart_ = true; }
    bool takePanelStart() { return panelStart_.exchange(false); }

    // Status storage takes `ForceUpdate` from the gateway at connect.
    void setForceUpdate(int value) { forceUpdate_ = value; }
    int forceUpdate() const { return forceUpdate_; }

    // A text that must never appear in a logged statement text (shown as "****").
    void registerSecret(const std::string& secret, size_t minLength = 1);
    // The statement text as it may be logged: registered secrets shown as "****".
    std::string maskSecrets(std::string text);

    // Connection string of the login (DSN or DSN-less form), with the
    // password as given. `loginTimeout`: CONN_TIMEOUT in seconds.
    static std::string connectionString(const LoginSettingsView& s, int loginTimeout);

private:
    struct LoginSettings;
    // One login: its environment and connection handle. The destructor logs
    // out; it runs when neither the database object nor any statement handle
    // holds the login any more.
    struct OdbcLink {
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        OdbcLink(SQLHENV e, SQLHDBC d) : env(e), dbc(d) {}
        ~OdbcLink() {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            SQLFreeHandle(SQL_HANDLE_ENV, env);
        }
        OdbcLink(const OdbcLink&) = delete;
        OdbcLink& operator=(const OdbcLink&) = delete;
    };
    // Makes `link` the current login (under the statement lock).
    void setLink(std::shared_ptr<OdbcLink> link);
    LoginSettings readLoginSettings() const;
    SQLRETURN login(SQLHDBC connection, const LoginSettings& s, int loginTimeout, bool logLines);
    // The database selection on a connection handle (before it is published).
    bool selectDatabase(SQLHDBC dbc, const std::string& name);
    // Reads the session's sql_mode on `dbc`: whether backslashes escape in literals.
    void readSqlMode(SQLHDBC dbc);
    void refreshComputerName();
    void runRepair();
    std::string sqlName(std::string_view name) const { return sqlIdentifier(name, dialect()); }
    std::optional<DeviceRow> readDeviceRow(SqlResult& r, bool readChannels, bool reportInvalid = true);
    // Under the statement lock.
    SQLRETURN runPrepared(std::string_view text, std::span<const SqlValue> values);
    void dropPrepared();

    std::atomic<int> dbType_{1};
    SQLHSTMT mainStatement_ = SQL_NULL_HSTMT;
    std::recursive_mutex statementLock_;
    std::recursive_mutex databaseMutex_;
    std::atomic<SQLHENV> env_{SQL_NULL_HENV};
    std::atomic<SQLHDBC> connection_{SQL_NULL_HDBC};
    // The current login, and for every statement handle handed out the login
    // it belongs to: a login is disconnected only when its last statement
    // handle is freed, so a reconnect never pulls a connection from under a
    // statement that another thread is still reading. Both under the statement lock.
    std::shared_ptr<OdbcLink> link_;
    std::map<SQLHSTMT, std::shared_ptr<OdbcLink>> statements_;
    // The prepared statements of the current login by their text; their
    // handles are in `statements_` like any other. Under the statement lock.
    std::map<std::string, PreparedStatement, std::less<>> prepared_;
    std::mutex historieMutex_;
    std::uint64_t historieChanges_ = 0;
    std::set<int> historieSettled_;
    // Statements asked for while there is no login: the first is reported,
    // the rest are counted and named in one line when a login is back.
    std::uint64_t withoutLink_ = 0;
    std::atomic<bool> backslashEscapes_{true};
    std::atomic<bool> connected_{false};
    mutable std::mutex textMutex_;
    std::string computerName_;
    std::string currentDatabase_;
    std::atomic<std::int64_t> lastWatchdog_{0};
    // The `TC65` stamp of this run; the communication row's writes under the mutex.
    std::mutex communicationMutex_;
    std::string tc65Ready_;
    std::atomic<int> forceUpdate_{0};
    std::atomic<bool> panelStart_{true};
    std::mutex secretsMutex_;
    std::set<std::string> secrets_;
    UnwrittenAnswers unwrittenAnswers_;
    QueueRounds queueRounds_;
    // Monitor lines not yet written, with the time the oldest came in.
    std::mutex monitorMutex_;
    std::vector<std::string> monitorLines_;
    std::chrono::steady_clock::time_point monitorOldest_{};
    int monitorHolds_ = 0;
};

// Holds the monitor of `db` for its lifetime: the lines of the scope go into
// the table as one batch when it ends.
class MonitorBatch {
public:
    explicit MonitorBatch(CQorDb& db) : db_(db) { db_.holdMonitor(); }
    ~MonitorBatch() { db_.releaseMonitor(); }
    MonitorBatch(const MonitorBatch&) = delete;
    MonitorBatch& operator=(const MonitorBatch&) = delete;

private:
    CQorDb& db_;
};

// RAII holder of a statement handle of `CQorDb::getStatement`.
class ScopedStatement {
public:
    explicit ScopedStatement(CQorDb& db) : db_(db), statement_(db.getStatement()) {}
    ~ScopedStatement() {
        if (statement_ != SQL_NULL_HSTMT) db_.freeStatement(statement_);
    }
    ScopedStatement(const ScopedStatement&) = delete;
    ScopedStatement& operator=(const ScopedStatement&) = delete;
    SQLHSTMT get() const { return statement_; }
    explicit operator bool() const { return statement_ != SQL_NULL_HSTMT; }

private:
    CQorDb& db_;
    SQLHSTMT statement_;
};

}  // namespace quelnet
