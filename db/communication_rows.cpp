// This computer's row of the `communication` table: start, stop and the
// watchdog time stamp that shows the send thread is alive.
#include <algorithm>

#include "base/messages.h"
#include "base/settings.h"
#include "db/qor_db.h"
#include "platform/clock.h"

namespace quelnet {

// REPLACE writes the row anew instead of changing single columns, so each column that matters has
// to be in the list. Channels that are not open get an empty stamp.
void CQorDb::writeCommunicationStart(int communication, int watchdogInterval, const OpenChannels& channels) {
    std::lock_guard g(communicationMutex_);
    const std::string now = getTimeStamp();
    auto stamp = [&](bool open) { return quote(open ? now : std::string()); };
    // If the modem is not open yet, the stamp kept by writeTc65Ready is used; otherwise the
    // REPLACE would wipe a ready report that came before it.
    const std::string tc65 = channels.tc65 ? quote(now) : quote(tc65Ready_);
    executeUpdate("REPLACE INTO communication (Driver, Computer, Watchdog, WatchdogInterval, START, STOP, PAUSE, LAN, LON, TC65, RS232) VALUES(" +
                  quote(communication == 0 ? "RS232" : "GATEWAY") + "," + quote(computerName()) + ",''," +
                  format("'%d'", watchdogInterval) + "," + quote(now) + ",'',''," + stamp(channels.lan) + "," + stamp(channels.lon) +
                  "," + tc65 + "," + stamp(channels.rs232) + ")");
}

void CQorDb::writeTc65Ready() {
    std::lock_guard g(communicationMutex_);
    tc65Ready_ = getTimeStamp();
    executeUpdate("UPDATE communication SET TC65 = " + quote(tc65Ready_) + " WHERE Computer = " + quote(computerName()));
}

void CQorDb::writeCommunicationStop() {
    {
        // Forgets the ready stamp, so that a later start does not write the one from before the
        // stop.
        std::lock_guard g(communicationMutex_);
        tc65Ready_.clear();
    }
    executeUpdate("UPDATE communication SET Stop = '" + getTimeStamp() + "', LAN='', LON='', TC65='', RS232=''" +
                  " WHERE Computer = " + quote(computerName()));
}

void CQorDb::writeWatchdog() {
    // The setting is divided down to whole seconds with a minimum of 1: 30000 gives 30, and 500
    // gives 1 instead of 0.
    const std::int64_t period = std::max(1, getParamInt("WatchdogInterval") / 1000);
    const std::int64_t now = Clock::seconds();
    const std::int64_t last = lastWatchdog_;
    // A clock that went back counts as elapsed.
    if (now >= last && now - last < period) return;
    // Set before the UPDATE, so a failed write is tried again after a full period and not on the
    // next call.
    lastWatchdog_ = now;
    const std::string stamp = getTimeStamp();
    const std::string computer = computerName();
    if (getSettingInt("DebugWatchdog") > 0)
        dblog::lineNoDb("UPDATE communication SET Watchdog = '" + stamp + "' WHERE Computer = " + quote(computer));
    updatePrepared("UPDATE communication SET Watchdog = ? WHERE Computer = ?", {stamp, computer});
}

}  // namespace quelnet
