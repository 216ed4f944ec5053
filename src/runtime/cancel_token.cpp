#include "runtime/cancel_token.hpp"

#include <mutex>

namespace hoardline {

bool sleep_or_cancel(std::chrono::nanoseconds duration, const CancelToken& token) {
    if (token.cancelled()) {
        return false;
    }
    if (duration <= std::chrono::nanoseconds::zero()) {
        return true;
    }
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // Nothing ever notifies this variable: only the deadline or a stop request ends the wait.
    wait_for_or_cancel(cv, lock, token, duration, [] { return false; });
    return !token.cancelled();
}

} // namespace hoardline
