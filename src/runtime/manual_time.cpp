/*
 * Keeps a test's wall and steady time under one mutex and lets sleepers wait on one condition
 * variable until the steady time reaches their deadline. The same variable also signals changes in
 * the sleeper count, so a test can wait for a loop to fall asleep and then advance the clock.
 * ManualSleeper either joins those sleepers or moves the clock itself, depending on its mode.
 */
#include "runtime/manual_time.hpp"

namespace hoardline {

ManualClock::ManualClock(std::chrono::system_clock::time_point wall_start) : wall_(wall_start) {}

std::chrono::system_clock::time_point ManualClock::wall_now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
    std::lock_guard lock(mutex_);
    return steady_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    {
        std::lock_guard lock(mutex_);
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
        steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
    }
    changed_.notify_all();
}

void ManualClock::wait_for_sleepers(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sleepers_ >= count; });
}

std::size_t ManualClock::sleeper_count() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

bool ManualClock::sleep_for(std::chrono::nanoseconds duration, const CancelToken& token) {
    std::unique_lock lock(mutex_);
    // Fixed from the steady time at entry: a 10 s sleep begun at 5 s ends once the clock reaches
    // 15 s, in one advance or several.
    const auto deadline = steady_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    ++sleepers_;
    // Wakes wait_for_sleepers, which shares this variable with the sleepers; waking just one
    // thread could pick another sleeper instead.
    changed_.notify_all();
    bool reached = wait_or_cancel(changed_, lock, token, [&] { return steady_ >= deadline; });
    --sleepers_;
    lock.unlock();
    changed_.notify_all();
    return reached;
}

bool ManualSleeper::sleep_for(std::chrono::nanoseconds duration, const CancelToken& token) {
    if (mode_ == ManualSleepMode::WaitForAdvance) {
        return clock_.sleep_for(duration, token);
    }
    if (token.cancelled()) {
        return false;
    }
    clock_.advance(duration);
    return true;
}

} // namespace hoardline
