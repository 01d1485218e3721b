#pragma once
// The named lock the database server keeps for the gateway that serves a
// computer's devices, on a connection of its own: the server releases the
// lock when that connection ends (the gateway died, froze and was ended by
// its standby, or lost the network), so whoever holds it is the one gateway
// allowed to drive those devices. The same connection reads the served
// computer's `communication` row and publishes the holder's connection id
// there, so a standby can end a holder that stopped writing its watchdog.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quelnet {

class CQorDb;

// What one look at the lock and the served computer's row showed.
struct ServerLockLook {
    std::string stamp;           // `Watchdog` of the served computer
    std::int64_t holder = 0;     // IS_USED_LOCK: the holding connection, 0 when free
    std::int64_t published = 0;  // `LockConnection` of the row, 0 when none
    int watchdogMs = 0;          // `WatchdogInterval` of the row
};

class ServerLock {
public:
    // `computer`: the computer whose devices the lock guards.
    explicit ServerLock(std::string computer);
    ~ServerLock();
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;

    // The lock's name: "quelnet:" + computer, or a digest of it where that
    // exceeds the server's 64 characters.
    static std::string lockName(const std::string& computer);

    // Logs in (the gateway's login settings) and selects `database`; reads
    // the connection's id. False when the server cannot be reached.
    bool open(const std::string& database);
    void close();
    bool isOpen() const;
    std::int64_t connectionId() const;

    // GET_LOCK(name, wait): true when this connection holds the lock now.
    // `waitSeconds`: how long the server may wait for a holder that is ending.
    bool tryTake(int waitSeconds = 0);
    // RELEASE_LOCK(name); true when it was held and is released.
    bool release();
    // The cheap check of a holder: true only when the server answers that
    // this connection holds the lock. A failed statement counts as lost.
    bool stillHeld();
    // The lock's holder and the served computer's row; empty on failure.
    std::optional<ServerLockLook> look();
    // KILL CONNECTION of a holder: `id` is a connection number read from
    // the server, written as a number, never as text.
    bool endConnection(std::int64_t id);
    // Writes this connection's id and `servedBy` into the served computer's row.
    bool publish(const std::string& servedBy);

private:
    std::optional<std::string> value(const std::string& sql);

    std::string computer_;
    std::string name_;
    mutable std::mutex mutex_;
    std::unique_ptr<CQorDb> db_;
    std::int64_t id_ = 0;
};

}  // namespace quelnet
