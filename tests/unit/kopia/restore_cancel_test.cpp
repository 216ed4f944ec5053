#include "kopia/restore_cancel.hpp"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace hoardline {
namespace {

TEST(RestoreCancel, KeyStaysUntilCleared) {
    CancelledRestores cancels;
    const std::string key = "restore-cancel-test/k1";
    EXPECT_FALSE(restore_cancel_requested(cancels, key));
    EXPECT_TRUE(ensure_restore_not_cancelled(cancels, key));

    request_restore_cancel(cancels, key);
    request_restore_cancel(cancels, key);
    EXPECT_TRUE(restore_cancel_requested(cancels, key));
    EXPECT_FALSE(restore_cancel_requested(cancels, key + "x"));
    auto st = ensure_restore_not_cancelled(cancels, key);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "Restore cancelled");

    clear_restore_cancel(cancels, key);
    EXPECT_FALSE(restore_cancel_requested(cancels, key));
    clear_restore_cancel(cancels, key); // absent: nothing happens
    EXPECT_FALSE(restore_cancel_requested(cancels, key));
}

TEST(RestoreCancel, ConcurrentRequestsAndChecks) {
    CancelledRestores cancels;
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &cancels] {
            for (int i = 0; i < 200; ++i) {
                std::string key = "restore-cancel-test/c" + std::to_string(t) + "-" + std::to_string(i);
                request_restore_cancel(cancels, key);
                EXPECT_TRUE(restore_cancel_requested(cancels, key));
                clear_restore_cancel(cancels, key);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(restore_cancel_requested(cancels, "restore-cancel-test/c0-0"));
}

} // namespace
} // namespace hoardline
