/*
 * Follows a storage cleanup from the request to its last event, using a hand-driven clock so that
 * the delay and the cooldown take no real time in most tests. A request is answered at once, while
 * a background task sends "pending", then "running", then "complete" or "failed". The state object
 * carries the running flag and the cooldown, and each test checks its answers against the events
 * collected in the sink. Tests that need to act during the delay use a sleeper that holds until
 * the clock is advanced; the others let sleeping move the clock itself.
 */
#include "maintenance/storage_cleanup.hpp"
#include "operations/backup_context.hpp"
#include "runtime/engine_lock.hpp"
#include "runtime/manual_time.hpp"
#include "support/testing/eventually.hpp"
#include "unit/maintenance/engine_commands_fixture.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace hoardline {
namespace {

using test_support::EngineTest;

// These match the "status: message" form that events() builds, so whole event sequences can be
// compared as lists.
const std::string PENDING = "pending: Deleted storage is queued for safe cleanup";
const std::string RUNNING = "running: Reclaiming deleted storage\u2026";
const std::string COMPLETE = "complete: Storage cleanup completed. Usage is refreshing\u2026";

class StorageCleanup : public EngineTest {
protected:
    // "status: message" of every storage-cleanup event so far.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : sink_->events()) {
            if (name == "storage-cleanup") {
                auto body = nlohmann::json::parse(payload);
                out.push_back(body["status"].get<std::string>() + ": " + body["message"].get<std::string>());
            }
        }
        return out;
    }

    // Waits (bounded) until `count` events were sent.
    std::vector<std::string> events_when(std::size_t count) const {
        // The wait ends at `count` or more, and the list is read again afterwards. Surplus events
        // therefore show up in an equality check, and a timeout returns whatever did arrive.
        test_support::eventually([&] { return events().size() >= count; }, std::chrono::seconds(30));
        return events();
    }

    std::string owner() {
        // The application state stays locked only for this statement; the context outlives the
        // lock.
        auto context = backup_context(*app_.state->lock());
        EXPECT_TRUE(context);
        return context->owner_account;
    }

    // The order of these members matters: the sleeper is built from the clock, and the cleanup
    // state from both.
    ManualClock clock_;
    ManualSleeper instant_{clock_, ManualSleepMode::AdvanceClock};
    StorageCleanupState cleanup_{clock_, instant_};
};

TEST_F(StorageCleanup, ASecondRequestWhileOneIsPendingAnswersRunningAndSendsNothing) {
    // Unlike the fixture's sleeper, this one returns only when the test advances the clock, which
    // keeps the cleanup pending for as long as needed.
    ManualSleeper held(clock_, ManualSleepMode::WaitForAdvance);
    StorageCleanupState cleanup(clock_, held);
    EXPECT_EQ(queue_storage_cleanup(app_, cleanup), StorageCleanupAnswer::Scheduled);
    EXPECT_EQ(queue_storage_cleanup(app_, cleanup), StorageCleanupAnswer::Running);
    EXPECT_EQ(events(), std::vector<std::string>{PENDING});

    // "running" comes no earlier than 750 ms after "pending".
    clock_.wait_for_sleepers(1);
    // The clock may move only once the task is asleep; advanced earlier, the 750 ms would be
    // counted from a later start. After 749 ms it must still sleep, and the next millisecond wakes
    // it.
    clock_.advance(std::chrono::milliseconds(749));
    EXPECT_EQ(clock_.sleeper_count(), 1U);
    EXPECT_EQ(events(), std::vector<std::string>{PENDING});
    clock_.advance(std::chrono::milliseconds(1));

    EXPECT_EQ(events_when(3), (std::vector<std::string>{PENDING, RUNNING, COMPLETE}));
    EXPECT_FALSE(cleanup.running());
    EXPECT_EQ(kopia_runs_of("maintenance run"), 1U);
}

// Urgent backups wait on long workers for a cleanup queued behind them; it must start all the same.
TEST_F(StorageCleanup, StartsWhileEightLongCommandsWaitForIt) {
    constexpr int WAITING = 8;
    app_.long_operations = make_long_operation_pool();
    std::atomic<int> waiting = 0;
    std::vector<JobHandle<bool>> backups;
    backups.reserve(WAITING);
    // Each job occupies a worker until the third event arrives. If the cleanup needed one of those
    // workers, nobody could send that event and the jobs would time out with false.
    for (int i = 0; i < WAITING; ++i) {
        backups.push_back(app_.long_pool().submit(
            [&]() -> Result<bool> {
                waiting += 1;
                return test_support::eventually([&] { return events().size() >= 3; }, std::chrono::seconds(20));
            },
            "Backup stopped unexpectedly"));
    }
    // All eight must be running before the cleanup is queued, or it could slip in ahead of them
    // and the test would prove nothing.
    ASSERT_TRUE(test_support::eventually([&] { return waiting == WAITING; }));

    EXPECT_EQ(queue_storage_cleanup(app_, cleanup_), StorageCleanupAnswer::Scheduled);
    for (auto& backup : backups) {
        auto waited = backup.get();
        ASSERT_TRUE(waited);
        EXPECT_TRUE(*waited) << "the cleanup never started";
    }
    EXPECT_EQ(events_when(3), (std::vector<std::string>{PENDING, RUNNING, COMPLETE}));
    app_.long_operations->shutdown();
}

TEST_F(StorageCleanup, SameAccountIsInCooldownFor1800Seconds) {
    ASSERT_EQ(queue_storage_cleanup(app_, cleanup_), StorageCleanupAnswer::Scheduled);
    // The cooldown starts at completion, so the cleanup has to finish first; until then the answer
    // would be Running.
    ASSERT_EQ(events_when(3).size(), 3U);

    EXPECT_EQ(queue_storage_cleanup(app_, cleanup_), StorageCleanupAnswer::Cooldown);
    EXPECT_FALSE(cleanup_.running());
    clock_.advance(std::chrono::seconds(1799)); // 1799 s after the cleanup completed
    EXPECT_EQ(queue_storage_cleanup(app_, cleanup_), StorageCleanupAnswer::Cooldown);
    // At 1799 s the cooldown still holds, and at exactly 1800 s it is over, so the limit itself is
    // already outside it.
    clock_.advance(std::chrono::seconds(1));
    EXPECT_EQ(queue_storage_cleanup(app_, cleanup_), StorageCleanupAnswer::Scheduled);
    EXPECT_EQ(events_when(6).size(), 6U);
    EXPECT_EQ(events().size(), 6U); // the cooldown answers sent nothing
}

TEST_F(StorageCleanup, AnotherAccountsCleanupEndsTheCooldown) {
    // The part after "::" belongs to the owner's identity: the same name with another number is
    // not in cooldown. Only the latest owner is remembered, so recording a second one drops the
    // first.
    record_storage_cleanup("ann@example.com::1", cleanup_);
    EXPECT_TRUE(storage_cleanup_in_cooldown("ann@example.com::1", cleanup_));
    EXPECT_FALSE(storage_cleanup_in_cooldown("ann@example.com::2", cleanup_));
    record_storage_cleanup("bob@example.com::3", cleanup_);
    EXPECT_FALSE(storage_cleanup_in_cooldown("ann@example.com::1", cleanup_));
    EXPECT_TRUE(storage_cleanup_in_cooldown("bob@example.com::3", cleanup_));
}

TEST_F(StorageCleanup, AFailedCleanupSetsNoCooldown) {
    // Only the first session request fails, which lets the second cleanup below succeed without
    // changing the script.
    fake_->script_route("POST", "/repo/session", fake::RouteScript{.status = 500, .body = "x", .nth_call = 1});
    ASSERT_EQ(queue_storage_cleanup(app_, cleanup_), StorageCleanupAnswer::Scheduled);
    EXPECT_EQ(events_when(3),
              (std::vector<std::string>{PENDING, RUNNING,
                                        "failed: Storage cleanup could not finish: Repo session failed: 500 Internal "
                                        "Server Error \u2014 x"}));
    EXPECT_FALSE(storage_cleanup_in_cooldown(owner(), cleanup_));
    // Scheduled right away, with the clock not advanced by the test, because a failure records no
    // completion.
    EXPECT_EQ(queue_storage_cleanup(app_, cleanup_), StorageCleanupAnswer::Scheduled);
    EXPECT_EQ(events_when(6).back(), COMPLETE);
}

TEST_F(StorageCleanup, SignedOutOrLockedIsUnavailableAndSendsNothing) {
    lock_vault();
    EXPECT_EQ(queue_storage_cleanup(app_, cleanup_), StorageCleanupAnswer::Unavailable);
    sign_out();
    EXPECT_EQ(queue_storage_cleanup(app_, cleanup_), StorageCleanupAnswer::Unavailable);
    // A refused request must leave the running flag down, or later requests would be answered
    // Running with no task to clear it.
    EXPECT_FALSE(cleanup_.running());
    EXPECT_TRUE(events().empty());
}

TEST_F(StorageCleanup, AnUnavailableRequestLeavesTheFlagOfACleanupUnderWay) {
    ManualSleeper held(clock_, ManualSleepMode::WaitForAdvance);
    StorageCleanupState cleanup(clock_, held);
    ASSERT_EQ(queue_storage_cleanup(app_, cleanup), StorageCleanupAnswer::Scheduled);
    // Makes sure the cleanup is in its delay before the account goes away.
    clock_.wait_for_sleepers(1);
    sign_out();
    EXPECT_EQ(queue_storage_cleanup(app_, cleanup), StorageCleanupAnswer::Unavailable);
    EXPECT_TRUE(cleanup.running()); // only the cleanup's own task clears it

    sign_in();
    EXPECT_EQ(queue_storage_cleanup(app_, cleanup), StorageCleanupAnswer::Running);
    // The task wakes after a sign-out and a new sign-in, so the session it was queued under is
    // gone. It still sends "running" and then fails, which makes three events.
    clock_.advance(STORAGE_CLEANUP_DELAY);
    EXPECT_EQ(events_when(3).back(),
              "failed: Storage cleanup could not finish: " + std::string(ACCOUNT_CHANGED_BEFORE_OPERATION));
    EXPECT_FALSE(cleanup.running());
}

TEST_F(StorageCleanup, RunningWorkDelaysTheCompletionButNotTheRunningEvent) {
    auto backup = app_.engine->lock->try_shared();
    ASSERT_TRUE(backup);
    ASSERT_EQ(queue_storage_cleanup(app_, cleanup_), StorageCleanupAnswer::Scheduled);
    // "running" is sent before the task asks for the engine, so it appears although the permit
    // above blocks the actual work.
    EXPECT_EQ(events_when(2), (std::vector<std::string>{PENDING, RUNNING}));
    // The engine refuses new shared permits once the cleanup waits for it; waiting, it can have done no more.
    EXPECT_TRUE(test_support::eventually([&] { return !app_.engine->lock->try_shared(); }));
    EXPECT_EQ(events().size(), 2U);
    EXPECT_EQ(kopia_runs_of("maintenance run"), 0U);

    backup.reset();
    EXPECT_EQ(events_when(3).back(), COMPLETE);
}

TEST_F(StorageCleanup, TheCommandAnswersItsWordAsJsonText) {
    sign_out();
    auto answer = call("cmd_schedule_storage_cleanup");
    ASSERT_TRUE(answer.ok);
    // The body is JSON, so the word arrives with its quotes.
    EXPECT_EQ(answer.body, "\"unavailable\"");
    sign_in();
    answer = call("cmd_schedule_storage_cleanup");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.body, "\"scheduled\"");
    // The answer alone shows only that the request was accepted; the last event shows that the
    // command really queued a cleanup.
    EXPECT_EQ(events_when(3).back(), COMPLETE);
}

} // namespace
} // namespace hoardline
