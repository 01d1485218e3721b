/*
 * Converts between calendar dates and day numbers in pure integer arithmetic; only
 * localDateOfMillis() depends on the system's time zone. addDays() goes through the day number, so
 * month and year ends need no special cases.
 */
#include "timeswitch/calendar.h"

namespace quelnet {

// Civil-from-days and days-from-civil over 400-year eras (H. Hinnant's algorithms).
std::int64_t daysFromCivil(const CivilDate& date) {
    const std::int64_t y = std::int64_t{date.year} - (date.month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Months count from March = 0, which puts the leap day last. For 1970-01-01, y is 1969, mp 10
    // and doy 306; the final sum is 719468 - 719468 = 0.
    const std::int64_t mp = (date.month + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return CivilDate{year, month, day};
}

CivilDate addDays(const CivilDate& date, int days) { return civilFromDays(daysFromCivil(date) + days); }

CivilDate dateOf(const std::tm& local) { return CivilDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}; }

std::optional<CivilDate> localDateOfMillis(std::int64_t millis) {
    // Whole seconds, rounded towards the past also before 1970.
    std::int64_t seconds = millis / 1000;
    // Division truncates towards zero: -1 ms gives 0 seconds, corrected to -1, which is still 1969
    // in UTC.
    if (millis % 1000 < 0) --seconds;
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
    return dateOf(tm);
}

}  // namespace quelnet
