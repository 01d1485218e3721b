#pragma once
// The LON channel through the wrapper library: devices on a LON network,
// reached by explicit messages that the library sends and receives. The
// library calls back on threads of its own; the callbacks only copy what
// they are given into a bounded queue, which the channel's LON thread works
// off through the gateway's receive hand-off. So a library that calls back
// from inside a send cannot deadlock the send thread, and after close()
// nothing of the library is handled any more.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "gateway/channel.h"
#include "telegram/array.h"
#include "telegram/service_item.h"
#include "transport/lon/ldv_binding.h"
#include "transport/lon/lon_messages.h"

namespace quelnet {

class CDoorInfo;

class LonChannel : public Channel {
public:
    // Items the callback queue holds at most; more are dropped and counted.
    static constexpr std::size_t kQueueCapacity = 1024;

    LonChannel() = default;
    ~LonChannel() override;
    LonChannel(const LonChannel&) = delete;
    LonChannel& operator=(const LonChannel&) = delete;

    bool open(QuelnetComm& gateway) final;
    void close() final;
    // The device's pending telegram as an explicit message.
    bool send(int index, const CTelegram& telegram) final;
    bool acknowledge(int index, const CTelegram& reply) final;
    // Reads the pending LON service rows and works off the network-management jobs.
    void serviceStep() final;
    std::string hostLonIdText() const final;
    bool runsLonServiceJobs() const final { return true; }

    struct Counters {
        std::atomic<std::uint64_t> queued{0};
        std::atomic<std::uint64_t> handled{0};
        std::atomic<std::uint64_t> droppedFull{0};    // the queue was full
        std::atomic<std::uint64_t> droppedClosed{0};  // arrived while not accepting, or left at close
        std::atomic<std::uint64_t> droppedShort{0};   // shorter than its checks or record
        std::atomic<std::uint64_t> badCheck{0};
        std::atomic<std::uint64_t> sendFailed{0};
        std::atomic<std::uint64_t> refusedLong{0};
        std::atomic<std::uint64_t> handledAfterClose{0};  // must stay 0
    };
    const Counters& counters() const { return counters_; }
    LdvBinding& binding() { return binding_; }
    // The PC's LON id read at open (empty before).
    Array ownLonId() const;

    // Entries of the library's callbacks (any thread).
    void queueText(const char* text);
    void queueServicePin(std::span<const std::uint8_t> record);
    void queueExplicitMessage(std::span<const std::uint8_t> data, std::uint8_t code);

private:
    struct Item {
        enum class Kind { Text, ServicePin, Message } kind;
        std::uint8_t code = 0;
        std::string text;
        Array bytes;
    };
    struct Job {
        ServiceItem item;
        int kind = 0;
    };

    void push(Item item);
    void lonThread();
    void handle(const Item& item);
    void handleMessage(std::uint8_t code, const Array& data);
    void stopThread();
    // The explicit message of a device's telegram: by the device's layout; false when too long.
    bool layoutFor(const CDoorInfo& d, std::span<const std::uint8_t> telegram, Array& data) const;
    int sendExplicit(int serviceType, const Array& destination, const Array& data);
    void logSend(const CDoorInfo& d, const Array& destination, const Array& data) const;
    void runNmConfigJobs();
    int codeBase() const;
    int tlgType() const;

    QuelnetComm* gateway_ = nullptr;
    LdvBinding binding_;
    std::atomic<bool> opened_{false};
    bool registered_ = false;

    mutable std::mutex ownIdMutex_;
    Array ownLonId_;

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Item> queue_;
    bool accepting_ = false;
    bool stop_ = false;
    std::atomic<bool> closed_{true};
    std::thread thread_;

    // The network-management jobs by running number (send thread only).
    std::map<int, Job> jobs_;

    Counters counters_;
};

}  // namespace quelnet
