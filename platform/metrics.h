#pragma once
// Process-wide operating counters: telegrams per channel and device kind,
// queue rows, database statements. Every label set is fixed, so each counter
// is one relaxed atomic that the hot paths bump without a lock; readers (the
// HTTP endpoint, the summary line) take a snapshot that may mix values of a
// few microseconds apart, which is all a counter promises.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace quelnet::metrics {

// Index order of the gateway's ChannelId.
inline constexpr std::size_t kChannels = 5;
inline constexpr std::array<const char*, kChannels> kChannelNames{"serial", "link_server", "lon_library", "lan", "gsm"};
// Index order of the telegram protocols (Qor, EQor, Wum).
inline constexpr std::size_t kDevices = 3;
inline constexpr std::array<const char*, kDevices> kDeviceNames{"qor", "eqor", "wum"};
// The command queues, one per device kind, in the same order.
inline constexpr std::array<const char*, kDevices> kQueueNames{"send", "e_send", "send_wum"};

enum class Drop : std::size_t { BadCheck, ForeignSender, TooShort, UnknownDevice };
inline constexpr std::size_t kDropReasons = 4;
inline constexpr std::array<const char*, kDropReasons> kDropNames{"bad_check", "foreign_sender", "too_short",
                                                                    "unknown_device"};

using Counter = std::atomic<std::uint64_t>;
using Gauge = std::atomic<std::int64_t>;

inline void bump(Counter& c, std::uint64_t n = 1) { c.fetch_add(n, std::memory_order_relaxed); }
inline void set(Gauge& g, std::int64_t v) { g.store(v, std::memory_order_relaxed); }

// The counters of one channel and device kind.
struct TelegramCounters {
    Counter sent{0};       // handed to the channel by the dispatch (repeats included)
    Counter answered{0};   // a device answer that ended the pending command
    Counter repeated{0};   // a time-out that sends the command once more
    Counter timedOut{0};   // the last time-out: the command ends with a NACK
    Counter received{0};   // telegrams received from a known device
    std::array<Counter, kDropReasons> dropped{};
    Gauge online{0};
    Gauge offline{0};
};

struct QueueCounters {
    Counter rowsRead{0};      // rows taken as a device's command
    Counter rowsAnswered{0};  // answers written into rows
    Gauge rowsPending{0};     // unanswered rows seen at the last reading
};

class Registry {
public:
    TelegramCounters& telegrams(std::size_t channel, std::size_t device) {
        return telegrams_[channel % kChannels][device % kDevices];
    }
    QueueCounters& queue(std::size_t device) { return queues_[device % kDevices]; }
    // The counters of the queue table `table` (compared without regard to
    // case); null for a table that is none of the three command queues.
    QueueCounters* queueOfTable(std::string_view table);
    Counter& dbStatements() { return dbStatements_; }
    Counter& dbReconnects() { return dbReconnects_; }
    // The role of a gateway of a standby pair: for which computer, the state
    // (0 standby, 1 taking over, 2 serving) and since when (seconds since the
    // epoch). Not shown until set.
    void setStandbyRole(const std::string& computer, int state, std::int64_t since);

    // The Prometheus text exposition of every counter.
    std::string prometheusText() const;
    // One line: the totals over all labels, then the non-zero counters of
    // each channel and device kind.
    std::string summaryLine() const;
    // Back to zero (tests; a run starts from zero as the process does).
    void reset();

private:
    std::array<std::array<TelegramCounters, kDevices>, kChannels> telegrams_{};
    std::array<QueueCounters, kDevices> queues_{};
    Counter dbStatements_{0};
    Counter dbReconnects_{0};
    mutable std::mutex standbyMutex_;
    std::string standbyComputer_;
    int standbyState_ = -1;
    std::int64_t standbySince_ = 0;
};

Registry& registry();

}  // namespace quelnet::metrics
