/*
 * Holds a named lock on the database server, over a connection of its own, that stands for one
 * computer name. open() must succeed before the lock can be taken, tested or released; the server
 * ties the lock to that connection, so losing the connection loses the lock. look() shows who
 * holds it and what the `communication` row says, publish() writes this connection's number there,
 * and endConnection() cuts off another connection. The methods using the connection lock mutex_,
 * while value() relies on its caller for that.
 */
#include "db/server_lock.h"

#include <algorithm>
#include <charconv>

#include "base/messages.h"
#include "db/qor_db.h"

namespace quelnet {
namespace {

// The longest lock name MySQL accepts.
constexpr std::size_t kMaxLockName = 64;

// A connection number as the server wrote it; 0 for NULL, empty or anything else.
std::int64_t connectionNumber(const std::string& text) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number: "12x" gives 0 just as "-5" does. 0 stands for "no
    // connection" throughout.
    if (ec != std::errc() || end != text.data() + text.size() || n < 0) return 0;
    return n;
}

}  // namespace

// name_ is computed from computer_, so computer_ must be declared first in the class; the
// parameter is already moved from.
ServerLock::ServerLock(std::string computer) : computer_(std::move(computer)), name_(lockName(computer_)) {}

ServerLock::~ServerLock() { close(); }

std::string ServerLock::lockName(const std::string& computer) {
    std::string name = "quelnet:" + computer;
    if (name.size() <= kMaxLockName) return name;
    // FNV-1a: the same digest on every computer of the pair.
    std::uint64_t h = 1469598103934665603ULL;
    for (const unsigned char c : computer) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    // Fills the limit exactly: 8 for "quelnet:", up to 39 of the name, 1 for "~" and 16 hex digits
    // make 64. The digest covers the whole name, so names sharing their first 39 characters still
    // differ.
    return format("quelnet:%.39s~%016llx", computer.c_str(), static_cast<unsigned long long>(h));
}

bool ServerLock::open(const std::string& database) {
    std::lock_guard g(mutex_);
    db_.reset();
    id_ = 0;
    auto db = std::make_unique<CQorDb>();
    if (!db->openConnection() || !db->useDatabase(database)) return false;
    // Set before the query because value() works through db_. If no usable number comes back, it
    // is dropped again, so a successful open() always leaves a non-zero id_.
    db_ = std::move(db);
    const auto id = value("SELECT CONNECTION_ID()");
    id_ = id ? connectionNumber(*id) : 0;
    if (id_ == 0) {
        db_.reset();
        return false;
    }
    return true;
}

void ServerLock::close() {
    std::lock_guard g(mutex_);
    db_.reset();
    id_ = 0;
}

bool ServerLock::isOpen() const {
    std::lock_guard g(mutex_);
    return db_ && db_->isConnected();
}

std::int64_t ServerLock::connectionId() const {
    std::lock_guard g(mutex_);
    return id_;
}

// nullopt means no connection or a failed query; an empty string means the query ran but gave no
// row. Call it with mutex_ held.
std::optional<std::string> ServerLock::value(const std::string& sql) {
    if (!db_ || !db_->isConnected()) return std::nullopt;
    ScopedStatement statement(*db_);
    SqlResult r = db_->executeSelect(statement.get(), sql);
    if (!r.valid()) return std::nullopt;
    if (!r.fetch()) return std::string();
    return r.getString(1);
}

bool ServerLock::tryTake(int waitSeconds) {
    std::lock_guard g(mutex_);
    if (!db_) return false;
    // A negative wait would mean waiting without end in MySQL, hence the 0. mutex_ stays held
    // meanwhile, so other calls on this object wait too.
    const auto got = value("SELECT GET_LOCK(" + db_->quote(name_) + format(", %d)", std::max(0, waitSeconds)));
    return got && *got == "1";
}

bool ServerLock::release() {
    std::lock_guard g(mutex_);
    if (!db_) return false;
    const auto released = value("SELECT RELEASE_LOCK(" + db_->quote(name_) + ")");
    return released && *released == "1";
}

bool ServerLock::stillHeld() {
    std::lock_guard g(mutex_);
    if (!db_) return false;
    // For a free lock IS_USED_LOCK is NULL and so is the comparison, which does not read as "1".
    const auto held = value("SELECT IS_USED_LOCK(" + db_->quote(name_) + ") = CONNECTION_ID()");
    return held && *held == "1";
}

std::optional<ServerLockLook> ServerLock::look() {
    std::lock_guard g(mutex_);
    if (!db_) return std::nullopt;
    const auto holder = value("SELECT IS_USED_LOCK(" + db_->quote(name_) + ")");
    if (!holder) return std::nullopt;
    ServerLockLook look;
    look.holder = connectionNumber(*holder);
    ScopedStatement statement(*db_);
    SqlResult r = db_->executeSelect(statement.get(), "SELECT Watchdog, LockConnection, WatchdogInterval FROM communication WHERE Computer = " +
                                                          db_->quote(computer_));
    if (!r.valid()) return std::nullopt;
    // Without a row for this computer the look is still returned, with only the holder filled in.
    if (r.fetch()) {
        look.stamp = r.getString(1);
        look.published = connectionNumber(r.getString(2));
        look.watchdogMs = r.getInt(3);
    }
    return look;
}

bool ServerLock::endConnection(std::int64_t id) {
    std::lock_guard g(mutex_);
    // Refuses its own connection, whose end would give up the lock, and the 0 that look() reports
    // for a free one.
    if (!db_ || id <= 0 || id == id_) return false;
    return db_->executeUpdate(format("KILL CONNECTION %lld", static_cast<long long>(id)));
}

bool ServerLock::publish(const std::string& servedBy) {
    std::lock_guard g(mutex_);
    if (!db_ || id_ == 0) return false;
    return db_->executeUpdate(format("UPDATE communication SET LockConnection = %lld, ServedBy = ", static_cast<long long>(id_)) +
                              db_->quote(servedBy) + " WHERE Computer = " + db_->quote(computer_));
}

}  // namespace quelnet
