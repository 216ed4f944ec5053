/*
 * Checks that sleeps and condition waits taking a CancelToken tell how they ended: true when the
 * time passed or the predicate held, false when cancellation came first. Tokens come from a
 * std::stop_source, or from CancelToken{} where nothing can cancel.
 */
#include "runtime/cancel_token.hpp"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stop_token>
#include <thread>

namespace hoardline {
namespace {

using namespace std::chrono_literals;

TEST(CancelToken, DefaultTokenIsNeverCancelled) {
    CancelToken token;
    EXPECT_FALSE(token.cancelled());
    EXPECT_FALSE(token.stop_token().stop_possible());
}

TEST(CancelToken, SleepEndsEarlyWhenCancelled) {
    std::stop_source stop;
    // An hour-long sleep that returns only because another thread cancels it.
    std::jthread canceller([&] { stop.request_stop(); });
    EXPECT_FALSE(sleep_or_cancel(1h, stop.get_token()));
    // The stop request from above still stands, so even a zero sleep reports cancellation.
    EXPECT_FALSE(sleep_or_cancel(0s, stop.get_token()));
}

TEST(CancelToken, SleepWithoutCancellationRunsItsCourse) {
    EXPECT_TRUE(sleep_or_cancel(0s, CancelToken{}));
    EXPECT_TRUE(sleep_or_cancel(1ms, CancelToken{}));
}

TEST(CancelToken, ConditionWaitEndsOnReadyOrCancel) {
    std::mutex mutex;
    std::condition_variable_any cv;
    bool ready = false;
    std::jthread setter([&] {
        {
            // Setting the flag under the mutex keeps the change from slipping between the waiter's
            // check and its sleep.
            std::lock_guard lock(mutex);
            ready = true;
        }
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(wait_or_cancel(cv, lock, CancelToken{}, [&] { return ready; }));

    std::stop_source stop;
    std::jthread canceller([&] { stop.request_stop(); });
    EXPECT_FALSE(wait_or_cancel(cv, lock, stop.get_token(), [] { return false; }));
    // The wait above could end only through the stop request, so this one finds it already made.
    EXPECT_FALSE(wait_for_or_cancel(cv, lock, stop.get_token(), 1h, [] { return false; }));
}

} // namespace
} // namespace hoardline
