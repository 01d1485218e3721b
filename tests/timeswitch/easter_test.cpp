/*
 * Checks the Easter rule and the calendar-day functions in two ways: against chosen dates, and
 * against a second algorithm for the years 1583 to 4099. The feast offsets are tested by adding
 * them to Easter Sunday 2024, so those cases also rely on easterSunday and addDays. The day
 * arithmetic has its own cases at month, year and leap-day edges.
 */
#include "timeswitch/easter.h"

#include <gtest/gtest.h>

namespace quelnet {
namespace {

TEST(Easter, KnownSundaysIncludingBothExceptions) {
    struct Case {
        int year;
        CivilDate easter;
    };
    const Case cases[] = {
        {2024, {2024, 3, 31}}, {2025, {2025, 4, 20}}, {2019, {2019, 4, 21}},
        {2008, {2008, 3, 23}}, {2011, {2011, 4, 24}},  // early and late in an ordinary year
        {1818, {1818, 3, 22}}, {1943, {1943, 4, 25}},  // earliest and latest possible dates
        {2038, {2038, 4, 25}},                         // April 25 that stays (a <= 10)
        // The April 26 rule: the computed April 26 becomes April 19.
        {1609, {1609, 4, 19}}, {1981, {1981, 4, 19}}, {2076, {2076, 4, 19}}, {2133, {2133, 4, 19}},
        // The April 25 rule (a > 10, e = 28): becomes April 18.
        {1954, {1954, 4, 18}}, {2049, {2049, 4, 18}}, {2106, {2106, 4, 18}},
    };
    for (const auto& c : cases) EXPECT_EQ(easterSunday(c.year), c.easter) << c.year;
}

// Independent computus (the anonymous Gregorian algorithm) for every year of
// the Gregorian calendar up to 4099.
CivilDate referenceEaster(int y) {
    const int a = y % 19;
    const int b = y / 100;
    const int c = y % 100;
    const int d = b / 4;
    const int e = b % 4;
    const int f = (b + 8) / 25;
    const int g = (b - f + 1) / 3;
    const int h = (19 * a + b - d - g + 15) % 30;
    const int i = c / 4;
    const int k = c % 4;
    // h is at most 29 and k at most 3, so the 32 keeps the dividend from going negative, where C++
    // would give a negative remainder.
    const int l = (32 + 2 * e + 2 * i - h - k) % 7;
    // m is 1 only for the late dates that must move back a week. For 1981, a = 5, h = 29 and l = 6
    // give 456 / 451 = 1, so n is 142 and the result is April 19, not April 26.
    const int m = (a + 11 * h + 22 * l) / 451;
    const int n = h + l - 7 * m + 114;
    return CivilDate{y, n / 31, n % 31 + 1};
}

TEST(Easter, AgreesWithAnIndependentComputusForAllGregorianYears) {
    int mismatches = 0;
    for (int year = 1583; year <= 4099; ++year) {
        if (easterSunday(year) != referenceEaster(year)) {
            ADD_FAILURE() << year;
            // Stops at the sixth mismatch, so a broken rule does not flood the output.
            if (++mismatches > 5) break;
        }
    }
}

TEST(Easter, MovableFeastOffsetsByCode) {
    struct Case {
        int code;
        CivilDate day2024;  // Easter Sunday 2024 is March 31
    };
    const Case cases[] = {
        {3, {2024, 3, 29}}, {4, {2024, 3, 31}}, {5, {2024, 4, 1}},  {6, {2024, 5, 9}},
        {8, {2024, 5, 19}}, {9, {2024, 5, 20}}, {10, {2024, 5, 30}},
    };
    for (const auto& c : cases) {
        const auto offset = movableFeastOffset(c.code);
        // Must end the test on an empty offset, because the next line dereferences it.
        ASSERT_TRUE(offset) << c.code;
        EXPECT_EQ(addDays(easterSunday(2024), *offset), c.day2024) << c.code;
    }
    // 7 lies between valid codes, so a plain range check would fail here.
    for (int code : {-1, 0, 1, 2, 7, 11, 255}) EXPECT_FALSE(movableFeastOffset(code)) << code;
}

TEST(Calendar, DayArithmeticAcrossMonthsYearsAndLeapDays) {
    EXPECT_EQ(daysFromCivil({1970, 1, 1}), 0);
    EXPECT_EQ(civilFromDays(0), (CivilDate{1970, 1, 1}));
    EXPECT_EQ(addDays({2024, 2, 28}, 1), (CivilDate{2024, 2, 29}));
    EXPECT_EQ(addDays({2023, 2, 28}, 1), (CivilDate{2023, 3, 1}));
    EXPECT_EQ(addDays({2100, 2, 28}, 1), (CivilDate{2100, 3, 1}));
    EXPECT_EQ(addDays({2000, 2, 28}, 1), (CivilDate{2000, 2, 29}));
    EXPECT_EQ(addDays({2024, 12, 31}, 1), (CivilDate{2025, 1, 1}));
    EXPECT_EQ(addDays({2024, 3, 1}, -2), (CivilDate{2024, 2, 28}));
    EXPECT_EQ(addDays({1969, 12, 31}, 1), (CivilDate{1970, 1, 1}));
    // Round trips reach about 2190 years either side of 1970, so negative day numbers are covered
    // too.
    for (std::int64_t d = -800000; d <= 800000; d += 997) EXPECT_EQ(daysFromCivil(civilFromDays(d)), d);
}

}  // namespace
}  // namespace quelnet
