#pragma once
// One channel's communication parameter set (rows of `Communication_Param`)
// with the counters and clocks that pace its traffic: telegrams go out in
// packets of `TlgNumberInPacket`, a new packet after `PacketTime` ms, answers
// are counted in blocks of `TlgBlock` with `TlgBlockDelay` ms between blocks.
// No lock of its own: users hold the gateway's ACK mutex.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "telegram/comm_param_source.h"

namespace quelnet {

// The six drivers, in the order their default rows are made sure of.
inline constexpr std::array<const char*, 6> kDriverNames = {"GATEWAY", "RS232", "VLS", "LDV", "LAN", "TC65"};

// One paced cycle: its start time and the count and resume index of the walk.
struct CycleRecord {
    double startTime = 0;  // seconds since the epoch with millisecond fraction
    int count = 0;
    int resumeIndex = 0;

    void countUp() { ++count; }
    void save() { resumeIndex = count; }
    void reset() { count = resumeIndex = 0; }
};

// The paced cycles of a channel.
enum class Cycle {
    Queue,      // send-queue reading
    Status,     // " stl:" (and the database status step where it shares it)
    StatusD0,   // " d0tl:" (also the answer time-out supervision of EQor)
    StatusD1,   // " d1tl:"
    StatusD2,   // " d2tl:"
    StatusDec,  // " dtl:", " etl:", " ctl:"
    DateTime,   // "  dt:"
    DbStatus,   // database status step with its own record
    Count
};

class DriverParams {
public:
    DriverParams() = default;

    // Makes sure the default rows of all six drivers exist, then loads the
    // rows of `driverName`. Stores and returns the result of that load.
    // A set without `TlgNumberInPacket`, or with a value below 1, gets
    // kDefaultPacketSize (packetSizeDefaulted() then tells so).
    bool load(const std::string& driverName, CommParamSource& source);
    static constexpr int kDefaultPacketSize = 5;
    bool packetSizeDefaulted() const { return packetSizeDefaulted_; }

    std::string getValue(std::string_view name) const;
    // Leading decimal digits of the value; -1 when absent.
    int getInt(std::string_view name) const;

    void packetCountUp();
    void packetCountDown();
    void resetPacketCount() { packetCount_ = 0; }
    int packetCount() const { return packetCount_; }
    bool packetComplete() const;
    // n telegrams already wait for an answer.
    bool packetWouldOverflow(int n) const;

    void blockCountUp();
    void resetBlockCount() { blockCount_ = 0; }
    int blockCount() const { return blockCount_; }
    bool blockLimitExceeded() const;
    // True (and a new delay starts) when `TlgBlockDelay` ms have passed since the last true.
    bool blockDelayElapsed();
    int blockDelay() const { return blockDelay_; }
    // Milliseconds until blockDelayElapsed() turns true (0: now), by the
    // delay it last read.
    std::int64_t millisUntilBlockDelay() const;

    // True when `PacketTime` has passed since `startTime` or the clock went back.
    bool timeExpired(double startTime) const;
    void markCycle(CycleRecord& cycle) const;
    CycleRecord& cycle(Cycle c) { return cycles_[static_cast<std::size_t>(c)]; }
    const CycleRecord& cycle(Cycle c) const { return cycles_[static_cast<std::size_t>(c)]; }

    const std::string& name() const { return name_; }
    bool loaded() const { return loaded_; }
    const std::map<std::string, std::string>& params() const { return params_; }

    // ICMP echo to `address` (dotted IPv4 or host name): 1 reply, 0 none or
    // name not resolved, -1 when ICMP cannot be used (logged).
    static int ping(const std::string& address, int timeoutMs);

private:
    std::map<std::string, std::string> params_;
    bool loaded_ = false;
    bool packetSizeDefaulted_ = false;
    std::string name_;
    int packetCount_ = 0;
    int blockCount_ = 0;
    std::uint64_t lastBlockTime_ = 0;
    int packetSize_ = -1;  // `TlgNumberInPacket` of the last load
    int packetTime_ = -1;  // `PacketTime` of the last load
    int blockDelay_ = 0;
    std::array<CycleRecord, static_cast<std::size_t>(Cycle::Count)> cycles_{};
};

}  // namespace quelnet
