#pragma once
// The one source of "now" for the whole gateway. Production code reads the
// system clock through it; tests freeze it or shift it to drive time-outs,
// polling intervals and plans without sleeping.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

namespace quelnet {

class Clock {
public:
    using clock = std::chrono::system_clock;
    using time_point = clock::time_point;
    using duration = clock::duration;

    static time_point now();
    // Whole seconds since the epoch, the unit of every device time and interval.
    static std::int64_t seconds();
    // Local calendar time of now() (or of t).
    static std::tm localNow();
    static std::tm local(time_point t);

    // Test controls.
    static void freeze(time_point t);     // now() returns t until changed
    static void advance(duration d);      // moves a frozen clock, or the offset of a running one
    static void setOffset(duration d);    // running clock shifted by d
    static void reset();                  // back to the plain system clock

    // Threads that wait for a time of this clock are told when a test
    // control moves it, so they need not poll it. `onChange` runs on the
    // thread that moved the clock and must not move it again.
    static int subscribe(std::function<void()> onChange);
    static void unsubscribe(int id);
};

// Milliseconds since local midnight of t.
std::int64_t localMillisOfDay(Clock::time_point t = Clock::now());

// Local time from calendar fields (tm_isdst left to the system).
Clock::time_point makeLocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

}  // namespace quelnet
