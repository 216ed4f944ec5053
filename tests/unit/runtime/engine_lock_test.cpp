/*
 * Checks the rules by which EngineLock grants permits, with real threads as readers and writers.
 * Shared permits can be held together, an exclusive one stands alone, and a queued writer already
 * turns new shared requests away. The try calls answer at once with an empty optional on refusal,
 * while lock_exclusive blocks until it gets the lock or its token is cancelled. A permit gives its
 * hold back when it is destroyed, so the tests steer the lock by resetting optionals and joining
 * threads.
 */
#include "runtime/engine_lock.hpp"
#include "support/testing/eventually.hpp"

#include <atomic>
#include <barrier>
#include <gtest/gtest.h>
#include <latch>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace hoardline {
namespace {

// Returns once a writer has queued: from then on try_shared is refused.
void wait_until_writer_queued(EngineLock& lock) {
    // A probe that succeeds gives a temporary permit that dies with the expression, so polling
    // leaves no reader behind. Callers hold a shared permit first; on a free lock the writer would
    // get in at once and the refusal would mean held, not queued.
    EXPECT_TRUE(test_support::eventually([&] { return !lock.try_shared(); }));
}

// Keeps what a case has taken alive until both tries are checked. A permit local to the arranging
// lambda would be given back too early.
struct Scene {
    EngineLock lock;
    std::optional<SharedPermit> shared;
    std::optional<ExclusivePermit> exclusive;
    // Last member: stopped and joined before the permits and the lock go.
    std::jthread writer;
};

struct GateCase {
    std::string name;
    // A plain function pointer, so the lambdas cannot capture and reach the lock through the
    // Scene.
    void (*arrange)(Scene&);
    bool shared_granted;
    bool exclusive_granted;
};

void PrintTo(const GateCase& c, std::ostream* out) {
    *out << c.name;
}

class EngineLockGate : public testing::TestWithParam<GateCase> {};

TEST_P(EngineLockGate, TriesFollowTheHolders) {
    Scene scene;
    GetParam().arrange(scene);
    // The permit is a temporary released at the end of this statement, so it does not spoil the
    // exclusive try below.
    EXPECT_EQ(scene.lock.try_shared().has_value(), GetParam().shared_granted);
    EXPECT_EQ(scene.lock.try_exclusive().has_value(), GetParam().exclusive_granted);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, EngineLockGate,
    testing::Values(GateCase{"Free", [](Scene&) {}, true, true},
                    GateCase{"SharedHeld", [](Scene& s) { s.shared = s.lock.try_shared(); }, true, false},
                    GateCase{"ExclusiveHeld", [](Scene& s) { s.exclusive = s.lock.try_exclusive(); }, false, false},
                    GateCase{"WriterWaiting",
                             [](Scene& s) {
                                 s.shared = s.lock.try_shared();
                                 // The thread's own stop token ends the wait when the Scene goes.
                                 // Without it the join would hang, since the shared permit
                                 // outlives the writer.
                                 s.writer = std::jthread([&lock = s.lock](std::stop_token stop) {
                                     (void)lock.lock_exclusive(std::move(stop));
                                 });
                                 wait_until_writer_queued(s.lock);
                             },
                             false, false}),
    [](const testing::TestParamInfo<GateCase>& info) { return info.param.name; });

TEST(EngineLock, ManyReadersHoldTogetherAndKeepWritersOut) {
    constexpr int READERS = 8;
    EngineLock lock;
    std::atomic<int> granted{0};
    // One more than the readers, for the test thread. Between the two barriers every reader still
    // has its permit in scope.
    std::barrier all_holding(READERS + 1);
    std::barrier may_release(READERS + 1);
    std::vector<std::jthread> readers;
    readers.reserve(READERS);
    for (int i = 0; i < READERS; ++i) {
        readers.emplace_back([&] {
            auto permit = lock.try_shared();
            if (permit) {
                granted.fetch_add(1);
            }
            all_holding.arrive_and_wait();
            may_release.arrive_and_wait();
        });
    }
    all_holding.arrive_and_wait();
    EXPECT_EQ(granted.load(), READERS);
    EXPECT_FALSE(lock.try_exclusive());
    may_release.arrive_and_wait();
    // Joins the readers, so their permits are gone before the exclusive try.
    readers.clear();
    EXPECT_TRUE(lock.try_exclusive());
}

TEST(EngineLock, WaitingWriterGetsItOnlyAfterTheReadersRelease) {
    EngineLock lock;
    auto reader = lock.try_shared();
    ASSERT_TRUE(reader);
    std::atomic<bool> writer_holds{false};
    std::latch writer_may_release(1);
    std::jthread writer([&] {
        auto permit = lock.lock_exclusive();
        writer_holds = true;
        writer_holds.notify_all();
        writer_may_release.wait();
    });

    wait_until_writer_queued(lock);
    EXPECT_FALSE(lock.try_shared());
    EXPECT_FALSE(lock.try_exclusive());
    EXPECT_FALSE(writer_holds.load());

    reader.reset();
    // Returns once the writer has stored true, which it does only while holding its permit.
    writer_holds.wait(false);
    EXPECT_FALSE(lock.try_shared());
    EXPECT_FALSE(lock.try_exclusive());

    writer_may_release.count_down();
    writer.join();
    EXPECT_TRUE(lock.try_shared());
}

TEST(EngineLock, WritersQueuedBehindAReaderTakeTurns) {
    constexpr int WRITERS = 4;
    EngineLock lock;
    auto reader = lock.try_shared();
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    std::vector<std::jthread> writers;
    writers.reserve(WRITERS);
    for (int i = 0; i < WRITERS; ++i) {
        writers.emplace_back([&] {
            auto permit = lock.lock_exclusive();
            int now = inside.fetch_add(1) + 1;
            int seen = most_inside.load();
            // Raises the maximum to now unless another thread has stored at least as much; a
            // failed exchange reloads seen. Two writers inside at once would make now 2 and leave
            // 2 behind for the check.
            while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
            }
            inside.fetch_sub(1);
        });
    }
    // Proves that at least one writer has queued. The others may arrive later and must still go
    // through one by one.
    wait_until_writer_queued(lock);
    reader.reset();
    writers.clear();
    EXPECT_EQ(most_inside.load(), 1);
    EXPECT_TRUE(lock.try_shared());
}

TEST(EngineLock, CancelledWaitLeavesNoTrace) {
    EngineLock lock;
    auto reader = lock.try_shared();
    std::stop_source stop;
    std::optional<ExclusivePermit> outcome;
    std::jthread writer([&] { outcome = lock.lock_exclusive(stop.get_token()); });

    wait_until_writer_queued(lock);
    stop.request_stop();
    writer.join();
    EXPECT_FALSE(outcome);
    // Shared permits are granted again, so the cancelled writer no longer counts as queued; the
    // first reader still blocks the exclusive try.
    EXPECT_TRUE(lock.try_shared());
    EXPECT_FALSE(lock.try_exclusive());
    reader.reset();
    EXPECT_TRUE(lock.try_exclusive());
}

TEST(EngineLock, AlreadyCancelledTokenGetsNothingEvenWhenFree) {
    EngineLock lock;
    std::stop_source stop;
    stop.request_stop();
    // Cancellation wins over a free lock, and the try below shows that no hold was left behind.
    EXPECT_FALSE(lock.lock_exclusive(stop.get_token()));
    EXPECT_TRUE(lock.try_exclusive());
}

TEST(EngineLock, PermitMovesAndIsGivenBackOnAnotherThread) {
    EngineLock lock;
    auto first = lock.try_shared();
    ASSERT_TRUE(first);
    {
        // The permit's own move is under test, not the optional's.
        std::optional<SharedPermit> moved_from(std::move(*first)); // NOLINT(bugprone-optional-value-conversion)
        // After the move first still contains a permit, but an empty one. Destroying it must not
        // give back the hold that moved_from now has.
        first.reset();
        EXPECT_FALSE(lock.try_exclusive());
        std::jthread([permit = std::move(*moved_from)] {}).join();
    }
    auto exclusive = lock.try_exclusive();
    ASSERT_TRUE(exclusive);
    std::jthread([permit = std::move(*exclusive)] {}).join();
    EXPECT_TRUE(lock.try_shared());
}

} // namespace
} // namespace hoardline
