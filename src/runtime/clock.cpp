/*
 * Reads the standard library's system and steady clocks directly, and shares one stateless
 * instance built on first use.
 */
#include "runtime/clock.hpp"

namespace hoardline {

std::chrono::system_clock::time_point SystemClock::wall_now() const {
    return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point SystemClock::steady_now() const {
    return std::chrono::steady_clock::now();
}

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

} // namespace hoardline
