/*
 * Holds the due times twice, by device index in due_ and as ordered pairs of time and index in
 * order_; each change has to write both, because a pair can only be found again through the time
 * kept in due_.
 */
#include "gateway/due_devices.h"

#include <algorithm>

namespace quelnet {

void DueDevices::resize(int count) {
    const int old = size();
    if (count < old) {
        for (int i = count; i < old; ++i) order_.erase({due_[static_cast<std::size_t>(i)], i});
        due_.resize(static_cast<std::size_t>(count));
        return;
    }
    due_.resize(static_cast<std::size_t>(count), kNow);
    for (int i = old; i < count; ++i) order_.emplace(kNow, i);
}

void DueDevices::clear() {
    due_.clear();
    order_.clear();
}

void DueDevices::schedule(int index, std::int64_t due) {
    std::int64_t& slot = due_.at(static_cast<std::size_t>(index));
    if (slot == due) return;
    order_.erase({slot, index});
    slot = due;
    order_.emplace(due, index);
}

void DueDevices::touchAll() {
    order_.clear();
    for (std::size_t i = 0; i < due_.size(); ++i) {
        due_[i] = kNow;
        order_.emplace(kNow, static_cast<int>(i));
    }
}

std::int64_t DueDevices::earliest() const { return order_.empty() ? kNever : order_.begin()->first; }

std::vector<int> DueDevices::dueAt(std::int64_t now, int from) const {
    std::vector<int> due;
    for (const auto& [time, index] : order_) {
        // kNever is the largest value, so the first such entry ends the walk, even for a `now` of
        // that same value.
        if (time > now || time == kNever) break;
        if (index >= from) due.push_back(index);
    }
    std::sort(due.begin(), due.end());
    return due;
}

}  // namespace quelnet
