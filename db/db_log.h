#pragma once
// Report lines of the database layer and the statement lock's bookkeeping.
//
// While a thread holds a statement lock, nothing it writes may run another
// statement on the connection (a monitor insert between an INSERT and its
// SELECT LAST_INSERT_ID() would return the wrong id; a failing monitor insert
// would log, insert, fail ... for ever). So lines of the database layer are
// held back while the thread holds the lock and written once it has left it,
// and lines produced while a statement runs on this thread, or while a
// monitor insert runs, never reach the monitor table.
#include <mutex>
#include <string>

namespace quelnet::dblog {

// A report line (console, log file, monitor table): now, or when this thread
// has left its last statement lock.
void line(std::string text);
// Console and log file only.
void lineNoDb(std::string text);
// Log file only.
void lineFileOnly(std::string text);

// How many statement locks this thread holds.
int statementDepth();
// False while this thread holds a statement lock or writes a monitor row.
bool monitorAllowed();

// Marks a monitor insert on this thread.
class MonitorWriteScope {
public:
    MonitorWriteScope();
    ~MonitorWriteScope();
    MonitorWriteScope(const MonitorWriteScope&) = delete;
    MonitorWriteScope& operator=(const MonitorWriteScope&) = delete;
};

// Holds a statement lock (recursive); the held-back lines are written after
// the outermost one is released.
class StatementLock {
public:
    explicit StatementLock(std::recursive_mutex& mutex);
    ~StatementLock();
    StatementLock(StatementLock&& other) noexcept;
    StatementLock(const StatementLock&) = delete;
    StatementLock& operator=(const StatementLock&) = delete;
    StatementLock& operator=(StatementLock&&) = delete;

private:
    std::recursive_mutex* mutex_;
};

}  // namespace quelnet::dblog
