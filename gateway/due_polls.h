#pragma once
// When each device is next due for each of the Qor polls of the paced steps:
// a poll step looks only at the devices due, in table order. A device is due
// once its poll interval has run out; it stays due while its state keeps the
// poll back (it waits for an answer, it is not connected), and a device its
// kind or settings exclude is not due at all until something about it changes
// (the engine then touches it).
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "gateway/due_devices.h"

namespace quelnet {

class CDoorInfo;

// The polls, the answer time-out and repeat check (`Timeout`: due when the
// answer of a device that waits for one is overdue) and the door-panel step
// (`Panel`: door panels and doors with a timed release under way, on every
// pass).
enum class DuePoll { Status, Extended, HbqOutputs, HbqInputs, DateTime, Timeout, Panel, Count };

class DuePolls {
public:
    // The second from which `poll` can set up a request for `d`; the poll
    // tests whose outcome cannot change by time alone give DueDevices::kNever.
    // `dateTimeHours`: the setting `TimeDateInterval`.
    static std::int64_t nextDue(DuePoll poll, const CDoorInfo& d, int dateTimeHours);

    // The table has `count` devices; new ones are due.
    void resize(int count);
    void clear();
    // Something about device `index` changed outside the poll steps: every
    // poll looks at it again.
    void touch(int index);

    // The devices from `from` on due for `poll` in the second `now`, in table
    // order. A clock set back (intervals then count as run out) or another
    // `dateTimeHours` makes the devices concerned due.
    std::vector<int> due(DuePoll poll, std::int64_t now, int from, int dateTimeHours);
    // After `poll` looked at device `index`.
    void looked(DuePoll poll, int index, const CDoorInfo& d, int dateTimeHours);
    // Device `index` now waits for an answer (or waits no longer).
    void waitingChanged(int index, const CDoorInfo& d);

    std::int64_t earliest(DuePoll poll) const { return of(poll).earliest(); }
    // Devices the poll steps looked at so far.
    std::uint64_t looks() const { return looks_.load(std::memory_order_relaxed); }

private:
    DueDevices& of(DuePoll poll) { return sets_[static_cast<std::size_t>(poll)]; }
    const DueDevices& of(DuePoll poll) const { return sets_[static_cast<std::size_t>(poll)]; }

    std::array<DueDevices, static_cast<std::size_t>(DuePoll::Count)> sets_;
    std::int64_t lastSecond_ = DueDevices::kNow;
    int dateTimeHours_ = -1;
    std::atomic<std::uint64_t> looks_{0};
};

}  // namespace quelnet
