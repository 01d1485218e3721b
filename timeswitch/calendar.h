#pragma once
// Calendar dates for the time switch: plain year/month/day values, day
// arithmetic without time zones, and the local calendar day of a stored date.
#include <cstdint>
#include <ctime>
#include <optional>

namespace quelnet {

struct CivilDate {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31

    // year * 10000 + month * 100 + day: orders dates like the calendar.
    std::int64_t number() const { return std::int64_t{year} * 10000 + month * 100 + day; }
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(const CivilDate& date);
CivilDate civilFromDays(std::int64_t days);
CivilDate addDays(const CivilDate& date, int days);

// The calendar day of a broken-down local time.
CivilDate dateOf(const std::tm& local);

// The local calendar day of a date stored as milliseconds since
// 1970-01-01 00:00 UTC; empty when the value is beyond the system's calendar.
std::optional<CivilDate> localDateOfMillis(std::int64_t millis);

}  // namespace quelnet
