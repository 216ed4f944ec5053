#include "kopia/restore_cancel.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hoardline {
namespace {

// A request stops every restore of its key running at that moment, and nothing else: not another key's, not one
// that has ended, not one that starts later.
TEST(RestoreCancel, ARequestStopsTheRunningRestoresOfItsKeyOnly) {
    CancelledRestores cancels;
    int first = 0;
    int second = 0;
    int other = 0;
    request_restore_cancel(cancels, "k1"); // nothing runs yet: forgotten
    std::optional<RestoreCancelHold> one(std::in_place, cancels, "k1", [&] { ++first; });
    RestoreCancelHold two(cancels, "k1", [&] { ++second; });
    RestoreCancelHold three(cancels, "k1x", [&] { ++other; });
    EXPECT_EQ(first + second + other, 0) << "a request before a restore started reached it";

    request_restore_cancel(cancels, "k1");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(other, 0);

    RestoreCancelHold moved(std::move(*one));
    one.reset(); // the moved-from hold gives up nothing
    request_restore_cancel(cancels, "k1");
    EXPECT_EQ(first, 2) << "the moved hold still stops its restore";
    { RestoreCancelHold ended = std::move(moved); }
    request_restore_cancel(cancels, "k1");
    EXPECT_EQ(first, 2) << "a restore that ended was stopped";
    EXPECT_EQ(second, 3);
    EXPECT_EQ(other, 0);
}

// A stop may end its restore at once, which gives up its hold while other requests come in.
TEST(RestoreCancel, RequestsAndHoldsFromManyThreads) {
    CancelledRestores cancels;
    std::atomic<int> stopped = 0;
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &cancels, &stopped] {
            for (int i = 0; i < 200; ++i) {
                const std::string key = "restore-cancel-test/c" + std::to_string(i % 3);
                if (t % 2 == 0) {
                    const RestoreCancelHold hold(cancels, key, [&stopped] { ++stopped; });
                    request_restore_cancel(cancels, key);
                } else {
                    request_restore_cancel(cancels, key);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_GE(stopped.load(), 400) << "each holder's own request reached its restore";
    const int after = stopped.load();
    request_restore_cancel(cancels, "restore-cancel-test/c0");
    EXPECT_EQ(stopped.load(), after) << "a hold outlived its restore";
}

} // namespace
} // namespace hoardline
