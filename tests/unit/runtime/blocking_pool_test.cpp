/*
 * Checks how BlockingPool starts threads for jobs and how a JobHandle brings the outcome back.
 * Each test passes a callable to spawn_blocking, then reads its value or error through get, or
 * watches its progress with wait, wait_for and ready. Latches hold jobs at a known point, so the
 * checks on growth, dropped handles and cancelled waits do not depend on timing.
 */
#include "runtime/blocking_pool.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <latch>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace hoardline {
namespace {

using namespace std::chrono_literals;

TEST(BlockingPool, ReturnsWhatTheJobReturns) {
    BlockingPool pool;
    EXPECT_EQ(pool.spawn_blocking([] { return std::string("snapshot k1"); }).get().value(), "snapshot k1");
    int touched = 0;
    // A plain int is enough here, because get returns only after the job has written it.
    EXPECT_TRUE(pool.spawn_blocking([&] { touched = 1; }).get());
    EXPECT_EQ(touched, 1);
    // A job's own error result stays inside, apart from a panic.
    auto nested = pool.spawn_blocking([] { return Result<int>(fail("Kopia exited with status 1")); }).get();
    // The outer result is good because the job returned normally; its failure sits in the inner
    // Result.
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->error().message(), "Kopia exited with status 1");
}

TEST(BlockingPool, ThrowingJobBecomesPanicError) {
    BlockingPool pool;
    auto r = pool.spawn_blocking([]() -> int { throw std::logic_error("bad state"); }).get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), BLOCKING_JOB_PANICKED);
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->message(), "bad state");
}

TEST(BlockingPool, JobFinishesAfterItsHandleIsDropped) {
    BlockingPool pool;
    std::latch started(1);
    std::latch release(1);
    std::atomic<bool> finished{false};
    {
        auto handle = pool.spawn_blocking([&] {
            started.count_down();
            release.wait();
            finished = true;
            finished.notify_all();
        });
        // Makes sure the job is already running, not just queued, when the scope drops its handle.
        started.wait();
    }
    release.count_down();
    finished.wait(false);
    EXPECT_TRUE(finished.load());
}

TEST(BlockingPool, GrowsToTheLimitAndQueuesBeyondIt) {
    BlockingPool pool(BlockingPoolOptions{.max_threads = 2});
    std::latch both_started(2);
    std::latch release(1);
    std::vector<JobHandle<int>> handles;
    handles.reserve(3);
    for (int i = 0; i < 3; ++i) {
        handles.push_back(pool.spawn_blocking([&, i] {
            // The latch counts only two starts. A third count_down would take it below zero, which
            // std::latch does not allow.
            if (i < 2) {
                both_started.count_down();
            }
            release.wait();
            return i;
        }));
    }
    both_started.wait();
    EXPECT_EQ(pool.thread_count(), 2u);
    // Both threads are blocked on release, so the third job cannot have started.
    EXPECT_FALSE(handles[2].wait_for(0ms));
    release.count_down();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(handles[i].get().value(), i);
    }
}

TEST(BlockingPool, IdleWorkersExitAndNewOnesStartOnDemand) {
    // With no idle time allowed, a worker leaves once it runs out of work, so the count falls back
    // to 0 and the second job needs a new thread.
    BlockingPool pool(BlockingPoolOptions{.max_threads = 4, .idle_timeout = 0ms});
    EXPECT_EQ(pool.spawn_blocking([] { return 1; }).get().value(), 1);
    while (pool.thread_count() != 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(pool.spawn_blocking([] { return 2; }).get().value(), 2);
}

TEST(BlockingPool, WaitingCanBeCancelledWhileTheJobGoesOn) {
    BlockingPool pool;
    std::latch release(1);
    auto handle = pool.spawn_blocking([&] {
        release.wait();
        return 3;
    });
    std::stop_source stop;
    stop.request_stop();
    // Stop was requested beforehand, so this returns without blocking. It ends the wait only: the
    // handle stays usable.
    EXPECT_FALSE(handle.wait(stop.get_token()));
    EXPECT_FALSE(handle.ready());
    release.count_down();
    EXPECT_TRUE(handle.wait());
    EXPECT_EQ(handle.get().value(), 3);
}

} // namespace
} // namespace hoardline
