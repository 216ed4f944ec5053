/*
 * Hands each sleep to sleep_or_cancel and returns its answer unchanged.
 */
#include "runtime/sleeper.hpp"

namespace hoardline {

bool RealSleeper::sleep_for(std::chrono::nanoseconds duration, const CancelToken& token) {
    return sleep_or_cancel(duration, token);
}

} // namespace hoardline
