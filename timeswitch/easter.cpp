#include "timeswitch/easter.h"

namespace quelnet {

CivilDate easterSunday(int year) {
    const int a = year % 19;
    const int k = year / 100;
    // e: days from March 21 to the Paschal full moon; the second term: days
    // from there to the following Sunday.
    const int e = (19 * a + k - (k - (k + 8) / 25 - 14) / 3 - k / 4 + 10) % 30;
    const int d = e + ((k - k / 4 + 4) % 7 + 6 * e + 4 * (year % 7) + 2 * (year % 4)) % 7 + 22;
    if (d <= 31) return CivilDate{year, 3, d};
    int april = d - 31;
    if (april == 26) april = 19;
    if (april == 25 && a > 10 && e == 28) april = 18;
    return CivilDate{year, 4, april};
}

std::optional<int> movableFeastOffset(int code) {
    switch (code) {
        case 3: return -2;
        case 4: return 0;
        case 5: return 1;
        case 6: return 39;
        case 8: return 49;
        case 9: return 50;
        case 10: return 60;
        default: return std::nullopt;
    }
}

}  // namespace quelnet
