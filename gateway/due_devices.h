#pragma once
// The next due time of every device of the table for one kind of paced step,
// ordered by time: a step asks for the devices due now instead of looking at
// every record. Times are plain numbers (the caller's unit); a device that
// cannot become due by the passing of time alone is scheduled `kNever`, one
// whose state changed in a way the step must look at `kNow`.
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace quelnet {

class DueDevices {
public:
    static constexpr std::int64_t kNow = std::numeric_limits<std::int64_t>::min();
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

    // Devices 0 .. count-1; those not known before are due now.
    void resize(int count);
    void clear();
    int size() const { return static_cast<int>(due_.size()); }

    // O(log n): the device's due time becomes `due`.
    void schedule(int index, std::int64_t due);
    // Due now (the step looks at it the next time it runs).
    void touch(int index) { schedule(index, kNow); }
    void touchAll();
    std::int64_t dueOf(int index) const { return due_.at(static_cast<std::size_t>(index)); }

    // The earliest due time; kNever when no device can become due.
    std::int64_t earliest() const;
    // The devices from `from` on that are due at `now`, in table order.
    std::vector<int> dueAt(std::int64_t now, int from = 0) const;

private:
    std::vector<std::int64_t> due_;
    std::set<std::pair<std::int64_t, int>> order_;
};

}  // namespace quelnet
