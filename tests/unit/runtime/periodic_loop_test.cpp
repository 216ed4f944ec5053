/*
 * Drives the manual clock, its sleeper and run_periodic through simulated time, so long periods
 * pass without real waiting. In its default mode the sleeper moves the clock itself; with
 * WaitForAdvance it blocks until the test advances far enough or cancels. In that mode
 * wait_for_sleepers has to come before advance, or the clock could move before the sleep has
 * begun.
 */
#include "runtime/manual_time.hpp"
#include "runtime/periodic_loop.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

namespace hoardline {
namespace {

using namespace std::chrono_literals;

// Uses the distance from the steady epoch as elapsed time, which holds because a new ManualClock
// starts there.
std::chrono::seconds since_start(const ManualClock& clock) {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now().time_since_epoch());
}

TEST(ManualTime, SleeperWakesOnlyWhenAdvancedFarEnough) {
    ManualClock clock;
    ManualSleeper sleeper(clock, ManualSleepMode::WaitForAdvance);
    // -1 stands for still asleep, 1 for slept to the end and 0 for cancelled.
    std::atomic<int> outcome{-1};
    std::jthread sleeping([&] {
        outcome = sleeper.sleep_for(60s, CancelToken{}) ? 1 : 0;
        outcome.notify_all();
    });
    clock.wait_for_sleepers(1);
    clock.advance(59s);
    EXPECT_EQ(outcome.load(), -1);
    clock.advance(1s);
    outcome.wait(-1);
    EXPECT_EQ(outcome.load(), 1);
    EXPECT_EQ(since_start(clock), 60s);
}

TEST(ManualTime, CancellingWakesAWaitingSleeper) {
    ManualClock clock;
    ManualSleeper sleeper(clock, ManualSleepMode::WaitForAdvance);
    std::stop_source stop;
    // Starts as true so that only a real false from the sleeper passes.
    bool slept = true;
    std::jthread sleeping([&] { slept = sleeper.sleep_for(60s, stop.get_token()); });
    clock.wait_for_sleepers(1);
    stop.request_stop();
    sleeping.join();
    EXPECT_FALSE(slept);
    EXPECT_EQ(clock.sleeper_count(), 0u);
}

TEST(ManualTime, AdvancingSleeperMovesBothTimes) {
    const auto start = std::chrono::sys_days{std::chrono::year{2024} / 3 / 31} + 1h;
    ManualClock clock(start);
    ManualSleeper sleeper(clock);
    EXPECT_TRUE(sleeper.sleep_for(300s, CancelToken{}));
    EXPECT_EQ(clock.wall_now(), start + 300s);
    EXPECT_EQ(since_start(clock), 300s);
}

TEST(PeriodicLoop, TicksAfterFirstDelayThenEveryPeriodWithoutOverlap) {
    ManualClock clock;
    ManualSleeper sleeper(clock);
    std::stop_source stop;
    std::vector<std::chrono::seconds> starts;
    // Ticks start at 60 s and 120 s. The second moves the clock to 720 s, and a full period
    // follows its end, giving 780 s and then 840 s.
    run_periodic("scheduler", {60s, 60s}, sleeper, stop.get_token(), [&] {
        starts.push_back(since_start(clock));
        if (starts.size() == 2) {
            clock.advance(10min); // a long tick delays the next one
        }
        if (starts.size() == 4) {
            stop.request_stop();
        }
    });
    EXPECT_EQ(starts, (std::vector<std::chrono::seconds>{60s, 120s, 780s, 840s}));
}

TEST(PeriodicLoop, ThrowingTickIsLoggedAndTheLoopGoesOn) {
    ManualClock clock;
    ManualSleeper sleeper(clock);
    std::stop_source stop;
    int ticks = 0;
    testing::internal::CaptureStderr();
    run_periodic("heartbeat", {30s, 300s}, sleeper, stop.get_token(), [&] {
        if (++ticks == 1) {
            throw std::runtime_error("token abc");
        }
        stop.request_stop();
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ticks, 2);
    // The delay after the throwing tick is the normal period: 30 s + 300 s.
    EXPECT_EQ(since_start(clock), 330s);
    // The exact match also shows that the exception's own text stays out of the log.
    EXPECT_EQ(log, "heartbeat: periodic tick stopped unexpectedly\n");
}

TEST(PeriodicLoop, DrivenFromAnotherThreadAndStoppedWhileAsleep) {
    ManualClock clock;
    ManualSleeper sleeper(clock, ManualSleepMode::WaitForAdvance);
    std::atomic<int> ticks{0};
    std::jthread loop([&](std::stop_token stop) {
        run_periodic("heartbeat", {30s, 300s}, sleeper, std::move(stop), [&] {
            ticks.fetch_add(1);
            ticks.notify_all();
        });
    });
    clock.wait_for_sleepers(1);
    clock.advance(29s);
    EXPECT_EQ(ticks.load(), 0);
    clock.advance(1s);
    ticks.wait(0);
    // The loop must be asleep again before the next advance, or the 299 s would pass before its
    // second sleep starts.
    clock.wait_for_sleepers(1);
    clock.advance(299s);
    EXPECT_EQ(ticks.load(), 1);
    // The jthread's token was handed to run_periodic, so this wakes the sleeper one second short
    // of the next tick.
    loop.request_stop();
    loop.join();
    EXPECT_EQ(ticks.load(), 1);
}

} // namespace
} // namespace hoardline
