#pragma once

#include "runtime/cancel_token.hpp"
#include "runtime/sleeper.hpp"

#include <chrono>
#include <functional>
#include <string_view>

namespace hoardline {

struct PeriodicSchedule {
    std::chrono::nanoseconds first_delay;
    // Counted from the end of one tick to the start of the next: ticks never overlap and missed
    // periods are not made up.
    std::chrono::nanoseconds period;
};

// Sleeps the first delay, then runs `tick` and sleeps the period, until the token is cancelled.
// A tick that throws is logged under `name` ("scheduler", "heartbeat") and the loop goes on.
void run_periodic(std::string_view name, const PeriodicSchedule& schedule, Sleeper& sleeper, const CancelToken& token,
                  const std::function<void()>& tick);

} // namespace hoardline
