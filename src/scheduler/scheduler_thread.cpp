#include "scheduler/scheduler_thread.hpp"

#include "common/log.hpp"
#include "scheduler/scheduler_tick.hpp"

#include <exception>

namespace hoardline {

SchedulerThread::SchedulerThread(AppHandle app, std::optional<std::chrono::steady_clock::duration> period)
    : app_(std::move(app)), period_(period), thread_([this] { loop(); }) {}

SchedulerThread::~SchedulerThread() {
    stop();
}

void SchedulerThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

bool SchedulerThread::tick_now() {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        return false;
    }
    const std::uint64_t wanted = ++requested_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return finished_ >= wanted || stopping_; });
    return finished_ >= wanted;
}

std::uint64_t SchedulerThread::ticks() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void SchedulerThread::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto woken = [&] { return stopping_ || requested_ > finished_; };
        if (period_) {
            changed_.wait_until(lock, std::chrono::steady_clock::now() + *period_, woken);
        } else {
            changed_.wait(lock, woken);
        }
        if (stopping_) {
            return;
        }
        // A tick asked for and the one of the period are the same tick: every request so far is served by it.
        const std::uint64_t serving = std::max(requested_, finished_ + 1);
        lock.unlock();
        try {
            // What ends a tick early (signed out, vault locked, service unreachable) waits for the next one.
            static_cast<void>(scheduler_tick(app_));
        } catch (const std::exception& e) {
            log_message("scheduler", "Scheduler tick stopped unexpectedly: {}", e.what());
        }
        lock.lock();
        finished_ = serving;
        changed_.notify_all();
    }
}

} // namespace hoardline
