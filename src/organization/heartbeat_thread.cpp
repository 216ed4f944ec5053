/*
 * Runs organization_heartbeat_cycle on one dedicated thread, whose loop alternates between waiting
 * for deadline_ and running a cycle. The loop, stop() and clock_moved() meet on one mutex and one
 * condition variable; the mutex guards waiting_, deadline_ and cycles_ and is released while a
 * cycle runs, so a long exchange blocks neither stop() nor cycles().
 */
#include "organization/heartbeat_thread.hpp"

#include "common/log.hpp"
#include "organization/backup_health.hpp"
#include "organization/organization_parts.hpp"

#include <exception>

namespace hoardline {

HeartbeatThread::HeartbeatThread(AppHandle app, HeartbeatTiming timing)
    : app_(std::move(app)), timing_(std::move(timing)) {
    if (!timing_.clock) {
        timing_.clock = std::make_shared<SystemClock>();
    }
    // Counted from the start, not from when the thread first runs: a hand clock may move in between.
    deadline_ = timing_.clock->steady_now() + timing_.first_delay;
    thread_ = std::thread([this] { loop(); });
}

HeartbeatThread::~HeartbeatThread() {
    stop();
}

void HeartbeatThread::stop() {
    {
        // Requested under the mutex so that the stop cannot fall between a waiter's test of its
        // condition and its sleep, where the notification would be lost.
        std::lock_guard lock(mutex_);
        stopping_.request_stop();
    }
    changed_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

bool HeartbeatThread::due() const {
    return timing_.clock->steady_now() >= deadline_;
}

bool HeartbeatThread::clock_moved() {
    std::unique_lock lock(mutex_);
    changed_.notify_all();
    // waiting_ alone does not suffice: it may still be set from before the clock moved, with a
    // deadline that has since come due.
    changed_.wait(lock, [&] { return stopping_.stop_requested() || (waiting_ && !due()); });
    return !stopping_.stop_requested();
}

std::uint64_t HeartbeatThread::cycles() const {
    std::lock_guard lock(mutex_);
    return cycles_;
}

void HeartbeatThread::loop() {
    const std::stop_token stop = stopping_.get_token();
    std::unique_lock lock(mutex_);
    for (;;) {
        waiting_ = true;
        changed_.notify_all();
        const auto woken = [&] { return stop.stop_requested() || due(); };
        if (timing_.hand_moved) {
            changed_.wait(lock, woken);
        } else {
            while (!woken()) {
                const auto left = deadline_ - timing_.clock->steady_now();
                changed_.wait_for(lock, left, woken);
            }
        }
        waiting_ = false;
        if (stop.stop_requested()) {
            return;
        }
        lock.unlock();
        try {
            if (Status cycle = organization_heartbeat_cycle(*app_.state, *app_.engine->organization->credentials, stop);
                !cycle) {
                log_message("organization", "Organization installation heartbeat failed: {}", cycle.error().message());
            }
        } catch (const std::exception&) {
            log_line("organization", "Organization installation heartbeat stopped unexpectedly");
        }
        lock.lock();
        // Reached after a failed or throwing cycle too. With the default period, a cycle that
        // takes 20 s puts the next start 320 s after its own.
        ++cycles_;
        deadline_ = timing_.clock->steady_now() + timing_.period;
    }
}

} // namespace hoardline
