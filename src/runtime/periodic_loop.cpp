#include "runtime/periodic_loop.hpp"

#include "common/log.hpp"

#include <cstdio>
#include <fmt/format.h>

namespace hoardline {

void run_periodic(std::string_view name, const PeriodicSchedule& schedule, Sleeper& sleeper, const CancelToken& token,
                  const std::function<void()>& tick) {
    auto delay = schedule.first_delay;
    while (sleeper.sleep_for(delay, token) && !token.cancelled()) {
        try {
            tick();
        } catch (...) {
            // The exception's text may quote data the tick handled; the name is enough to look further.
            log_line(name, "periodic tick stopped unexpectedly");
        }
        delay = schedule.period;
    }
}

} // namespace hoardline
