#pragma once

#include "runtime/cancel_token.hpp"
#include "runtime/clock.hpp"
#include "runtime/sleeper.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace hoardline {

// A clock for tests that moves only when told to. Both of its times move together.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point wall_start = {});

    std::chrono::system_clock::time_point wall_now() const override;
    std::chrono::steady_clock::time_point steady_now() const override;

    // Moves both times forward and wakes the sleepers whose time has come.
    void advance(std::chrono::nanoseconds by);
    // Blocks until at least `count` sleepers wait on this clock, so a test knows a loop is asleep.
    void wait_for_sleepers(std::size_t count) const;
    std::size_t sleeper_count() const;

    // Sleeps until the clock has been advanced by `duration`; false when cancelled first.
    bool sleep_for(std::chrono::nanoseconds duration, const CancelToken& token);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::chrono::system_clock::time_point wall_;
    std::chrono::steady_clock::time_point steady_;
    std::size_t sleepers_ = 0;
};

enum class ManualSleepMode {
    // Each sleep moves the clock forward itself and returns at once.
    AdvanceClock,
    // Each sleep waits until the test advances the clock far enough.
    WaitForAdvance,
};

class ManualSleeper final : public Sleeper {
public:
    explicit ManualSleeper(ManualClock& clock, ManualSleepMode mode = ManualSleepMode::AdvanceClock)
        : clock_(clock), mode_(mode) {}

    bool sleep_for(std::chrono::nanoseconds duration, const CancelToken& token) override;

private:
    ManualClock& clock_;
    ManualSleepMode mode_;
};

} // namespace hoardline
