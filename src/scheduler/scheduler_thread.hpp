#pragma once

#include "state/app_handle.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace hoardline {

inline constexpr std::chrono::seconds SCHEDULER_PERIOD{60};

// The scheduler's own thread: one tick a period after the previous one ended (the first a period after the
// start), never two at once. It sleeps on a condition, so it wakes only for its tick, a tick asked for, or
// its stop; stop() and the destructor end it promptly and wait for a tick under way.
class SchedulerThread {
public:
    // `period` none: no ticks of its own; only those asked for with tick_now() (the test host's hand clock).
    SchedulerThread(AppHandle app, std::optional<std::chrono::steady_clock::duration> period = SCHEDULER_PERIOD);
    ~SchedulerThread();
    SchedulerThread(const SchedulerThread&) = delete;
    SchedulerThread& operator=(const SchedulerThread&) = delete;

    void stop();
    // Runs one tick on the thread now and returns once it has ended (its runs booked); false once stopped.
    bool tick_now();
    // Ticks ended so far.
    std::uint64_t ticks() const;

private:
    void loop();

    AppHandle app_;
    std::optional<std::chrono::steady_clock::duration> period_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::uint64_t requested_ = 0;
    std::uint64_t finished_ = 0;
    std::thread thread_;
};

} // namespace hoardline
