#pragma once
// The gateway core object: one per run, created by the run mode that drives
// it (console loop or service body). It owns the event loop on which the
// channels deliver their notifications, and runs start-up and shut-down.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/qor_db.h"
#include "platform/event_loop.h"

namespace quelnet {

inline constexpr const char* kGatewayVersion = "5.0.053.0";

// Values of the run state: what the run loop is asked to do next.
enum RunState : int {
    kRunEnd = 0,
    kRunRunning = 1,
    kRunDisconnect = 2,
    kRunRestart = 3,
    kRunConnect = 4,
};

class QuelnetComm {
public:
    QuelnetComm();
    ~QuelnetComm();
    QuelnetComm(const QuelnetComm&) = delete;
    QuelnetComm& operator=(const QuelnetComm&) = delete;

    // Start-up: 1 when at least one channel opened, -1 when refused or failed.
    int connect();
    // Shut-down; always 0.
    int disconnect();

    // Report lines (console, log file, monitor table while connected).
    void AddText(std::string_view text);
    void AddText(int messageNumber);
    void writeLine(std::string_view prefix, std::string_view text);
    void AddTextNoDb(std::string_view text);

    std::atomic<int> runState{kRunRunning};

    bool dbConnected() const { return dbConnected_; }
    bool channelsOpen() const { return channelsOpen_; }

    EventLoop& eventLoop() { return loop_; }
    // The one database object of the gateway.
    CQorDb& db() { return db_; }
    // The database name of the last connect (the setting `lastDatabase`).
    const std::string& databaseName() const { return dbName_; }

private:
    bool openDb();
    void closeDb();

    CQorDb db_;
    std::string dbName_;
    EventLoop loop_;
    std::atomic<bool> dbConnected_{false};
    std::atomic<bool> channelsOpen_{false};
};

}  // namespace quelnet
