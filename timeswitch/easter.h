#pragma once
// Easter Sunday and the movable feasts that hang on it.
#include <optional>

#include "timeswitch/calendar.h"

namespace quelnet {

// Easter Sunday of a Gregorian year (Gauss's rule with its two exceptions).
CivilDate easterSunday(int year);

// Days from Easter Sunday of a movable-feast code: 3 Good Friday (-2),
// 4 Easter Sunday (0), 5 Easter Monday (+1), 6 Ascension (+39), 8 Whit Sunday
// (+49), 9 Whit Monday (+50), 10 Corpus Christi (+60). Other codes: empty.
std::optional<int> movableFeastOffset(int code);

}  // namespace quelnet
