/*
 * Keeps the gateway's time in two atomics: a frozen flag, and a tick value that is the time itself
 * while frozen and an offset to the system clock otherwise. The test controls store both as needed
 * and then run the subscribers, so a waiting thread woken by its callback reads the moved time
 * from now(). The subscriber list has its own mutex, apart from the atomics.
 */
#include "platform/clock.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace quelnet {
namespace {
std::atomic<bool> g_frozen{false};
std::atomic<std::int64_t> g_value{0};  // frozen time or offset, in clock ticks

struct Subscribers {
    std::mutex mutex;
    int lastId = 0;
    std::vector<std::pair<int, std::function<void()>>> list;
};
Subscribers& subscribers() {
    static Subscribers s;
    return s;
}
void notifyChange() {
    Subscribers& s = subscribers();
    std::lock_guard g(s.mutex);
    // Callbacks run with the list locked: one that subscribes, unsubscribes or moves the clock
    // would lock the mutex twice on its thread. In return, no callback is still running once
    // unsubscribe() has returned.
    for (auto& entry : s.list) entry.second();
}
}  // namespace

int Clock::subscribe(std::function<void()> onChange) {
    Subscribers& s = subscribers();
    std::lock_guard g(s.mutex);
    s.list.emplace_back(++s.lastId, std::move(onChange));
    return s.lastId;
}

void Clock::unsubscribe(int id) {
    Subscribers& s = subscribers();
    std::lock_guard g(s.mutex);
    std::erase_if(s.list, [id](const auto& entry) { return entry.first == id; });
}

Clock::time_point Clock::now() {
    const auto v = duration(g_value.load(std::memory_order_relaxed));
    if (g_frozen.load(std::memory_order_relaxed)) return time_point(v);
    return clock::now() + v;
}

std::int64_t Clock::seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

std::tm Clock::local(time_point t) {
    const std::time_t tt = clock::to_time_t(t);
    std::tm out{};
    localtime_r(&tt, &out);
    return out;
}

std::tm Clock::localNow() { return local(now()); }

void Clock::freeze(time_point t) {
    g_value.store(t.time_since_epoch().count());
    g_frozen.store(true);
    notifyChange();
}

void Clock::advance(duration d) {
    g_value.fetch_add(d.count());
    notifyChange();
}

void Clock::setOffset(duration d) {
    g_frozen.store(false);
    g_value.store(d.count());
    notifyChange();
}

void Clock::reset() {
    g_frozen.store(false);
    g_value.store(0);
    notifyChange();
}

std::int64_t localMillisOfDay(Clock::time_point t) {
    const std::tm tm = Clock::local(t);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    // 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
    return ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000LL + (ms < 0 ? ms + 1000 : ms);
}

Clock::time_point makeLocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 makes mktime work out daylight saving for that date; 0 would put summer times an hour
    // late.
    tm.tm_isdst = -1;
    return Clock::clock::from_time_t(std::mktime(&tm));
}

}  // namespace quelnet
