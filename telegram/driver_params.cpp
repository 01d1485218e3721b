#include "telegram/driver_params.h"

#include <atomic>

#include "base/messages.h"
#include "base/settings.h"
#include "base/text_output.h"
#include "platform/icmp_ping.h"
#include "telegram/time_text.h"

namespace quelnet {

bool DriverParams::load(const std::string& driverName, CommParamSource& source) {
    name_ = driverName;
    for (const char* driver : kDriverNames) source.ensureCommParams(driver);
    params_.clear();
    loaded_ = source.loadCommParams(driverName, params_);
    // Several drivers' default rows have no packet size: read as -1, every
    // packet would count as full and stop the queue reading at its first row.
    packetSizeDefaulted_ = loaded_ && getInt("TlgNumberInPacket") < 1;
    if (packetSizeDefaulted_) params_["TlgNumberInPacket"] = std::to_string(kDefaultPacketSize);
    // Asked for every device of every walk: read once per load.
    packetSize_ = getInt("TlgNumberInPacket");
    packetTime_ = getInt("PacketTime");
    return loaded_;
}

std::string DriverParams::getValue(std::string_view name) const {
    const auto it = params_.find(std::string(name));
    return it == params_.end() ? std::string() : it->second;
}

int DriverParams::getInt(std::string_view name) const {
    const auto it = params_.find(std::string(name));
    if (it == params_.end()) return -1;
    return static_cast<int>(leadingInt(it->second));
}

void DriverParams::packetCountUp() {
    ++packetCount_;
    const int limit = getInt("TlgNumberInPacket");
    if (packetCount_ >= limit && name_ != "RS232")
        AddText(format("------------ %s Group completely  should:%d  is:%d--------------------", name_.c_str(), limit,
                       packetCount_));
}

void DriverParams::packetCountDown() {
    if (packetCount_ > 0) --packetCount_;
}

bool DriverParams::packetComplete() const { return packetCount_ >= packetSize_; }

bool DriverParams::packetWouldOverflow(int n) const { return packetCount_ + n >= packetSize_; }

void DriverParams::blockCountUp() {
    ++blockCount_;
    const int block = getInt("TlgBlock");
    if (getInt("Debug") != 0 && blockCount_ >= block)
        AddText(format("------------ %s Block completely  should:%d  is:%d--------------------", name_.c_str(), block,
                       blockCount_));
}

bool DriverParams::blockLimitExceeded() const { return getInt("TlgBlock") < blockCount_; }

bool DriverParams::blockDelayElapsed() {
    const std::uint64_t now = nowMillis();
    blockDelay_ = getInt("TlgBlockDelay");
    // A clock set back counts as elapsed; read literally the channel would
    // stay silent until the clock has caught up with the last block.
    const auto since = static_cast<std::int64_t>(now - lastBlockTime_);
    if (since >= 0 && since < blockDelay_) return false;
    lastBlockTime_ = now;
    return true;
}

std::int64_t DriverParams::millisUntilBlockDelay() const {
    const auto since = static_cast<std::int64_t>(nowMillis() - lastBlockTime_);
    if (since < 0 || since >= blockDelay_) return 0;
    return blockDelay_ - since;
}

bool DriverParams::timeExpired(double startTime) const {
    const double now = nowSecondsFraction();
    return startTime > now || now - startTime > packetTime_ / 1000.0;
}

void DriverParams::markCycle(CycleRecord& cycle) const { cycle.startTime = nowSecondsFraction(); }

int DriverParams::ping(const std::string& address, int timeoutMs) {
    const IcmpPingResult r = icmpPing(address, timeoutMs);
    // The facility either works or not for the life of the process: say so once.
    static std::atomic<bool> reported{false};
    if (r.result < 0 && !reported.exchange(true)) AddText("Error: ICMP echo not available: " + r.error);
    return r.result;
}

}  // namespace quelnet
