#pragma once

#include "runtime/clock.hpp"
#include "state/app_handle.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace hoardline {

inline constexpr std::chrono::seconds HEARTBEAT_FIRST_DELAY{30};
inline constexpr std::chrono::seconds HEARTBEAT_PERIOD{300};

struct HeartbeatTiming {
    // What the waits are measured on (none: the system clock).
    std::shared_ptr<const Clock> clock;
    // A clock moved by hand: the loop then wakes only when told the clock moved (clock_moved()).
    bool hand_moved = false;
    std::chrono::nanoseconds first_delay = HEARTBEAT_FIRST_DELAY;
    // Counted from the end of one cycle.
    std::chrono::nanoseconds period = HEARTBEAT_PERIOD;
};

// The organization heartbeat's own thread: the first cycle `first_delay` after the start, each later one `period`
// after the previous ended, measured on the timing's clock. stop() and the destructor end it promptly, also in the
// middle of an exchange.
class HeartbeatThread {
public:
    HeartbeatThread(AppHandle app, HeartbeatTiming timing = {});
    ~HeartbeatThread();
    HeartbeatThread(const HeartbeatThread&) = delete;
    HeartbeatThread& operator=(const HeartbeatThread&) = delete;

    void stop();
    // After the hand clock moved: lets the cycle that came due run, and returns once the loop waits for a moment
    // still ahead on the clock; false once stopped.
    bool clock_moved();
    // Cycles ended so far.
    std::uint64_t cycles() const;

private:
    void loop();
    bool due() const;

    AppHandle app_;
    HeartbeatTiming timing_;
    std::stop_source stopping_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    bool waiting_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    std::uint64_t cycles_ = 0;
    std::thread thread_;
};

} // namespace hoardline
