#pragma once
// How long the send thread waits after a round's pause before it starts the
// next round: until the earliest step that can be due. Events that make work
// before then (a received telegram, a move of a test's clock, the stop) wake
// it at once.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>

namespace quelnet {

// Longest wait: the monitor lines collected by other threads are written
// within this of the batch's own wait.
inline constexpr std::chrono::milliseconds kLongestRoundWait{50};

// `workLeft`: a telegram is still to be handed to its channel, or a step
// that runs on every round is active: no wait. `nowMillis`: the gateway's
// clock. `pacedSteps`: milliseconds until each open path's paced step
// (`TlgBlockDelay`), negative for a path that is not open. The steps of whole
// seconds (device gauges, summary line, watchdog, time switch) are due at the
// next second of the clock.
inline std::chrono::milliseconds roundWait(bool workLeft, std::int64_t nowMillis,
                                           std::initializer_list<std::int64_t> pacedSteps) {
    if (workLeft) return std::chrono::milliseconds(0);
    const std::int64_t intoSecond = ((nowMillis % 1000) + 1000) % 1000;
    std::int64_t wait = std::min<std::int64_t>(kLongestRoundWait.count(), 1000 - intoSecond);
    for (const std::int64_t step : pacedSteps)
        if (step >= 0) wait = std::min(wait, step);
    return std::chrono::milliseconds(wait);
}

}  // namespace quelnet
