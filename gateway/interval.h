#pragma once
// The status and poll intervals of the EQor and Wum handlers.
#include <cstdint>

#include "platform/clock.h"

namespace quelnet {

// Interval `v` seconds since `stamp`: a clock before the stamp always counts,
// a negative interval (parameter absent) every time, 0 never.
inline bool intervalElapsed(std::int64_t v, std::int64_t stamp) {
    const std::int64_t now = Clock::seconds();
    if (now < stamp) return true;
    if (v == 0) return false;
    return v < 0 || now - stamp >= v;
}

}  // namespace quelnet
