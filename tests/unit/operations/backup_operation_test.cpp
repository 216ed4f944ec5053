/*
 * Exercises the life of a single backup operation: commit and sign-out cancel exclude each other,
 * finishing is a separate state, and waiters on other threads wake when their state is reached.
 * The races run for many rounds, with a latch of two lining up the threads, because one round
 * would seldom hit the overlap. The closing tests cover the message kept when a run could not be
 * stopped, and how a run control ties a Kopia run to its operation.
 */
#include "operations/backup_operation.hpp"
#include "operations/run_control.hpp"

#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <string>
#include <thread>

namespace hoardline {
namespace {

// The id is fixed because these operations are never put in a registry, where ids have to differ.
BackupOperationPtr new_operation(std::string label = "Documents") {
    return std::make_shared<BackupOperation>("op-1", std::move(label));
}

TEST(BackupOperation, CommitAndCancelRaceHasExactlyOneWinner) {
    for (int round = 0; round < 500; ++round) {
        auto operation = new_operation();
        // Neither thread gets past the latch until both have arrived, so commit and cancel start
        // as close together as possible.
        std::latch start(2);
        Status commit;
        // Each result is a plain variable written by one thread and read only after the joins,
        // which order the accesses.
        bool cancelled_it = false;
        std::thread committer([&] {
            start.arrive_and_wait();
            commit = mark_operation_committed(*operation);
        });
        std::thread signer_out([&] {
            start.arrive_and_wait();
            cancelled_it = cancel_operation_for_sign_out(*operation);
        });
        committer.join();
        signer_out.join();

        // This works as an exclusive or: either the commit succeeded or the cancel did, never both
        // and never neither. The state queries and the token must then agree with the winner.
        ASSERT_NE(commit.has_value(), cancelled_it);
        EXPECT_EQ(operation_committed(*operation), commit.has_value());
        EXPECT_EQ(operation_cancelled(*operation), cancelled_it);
        EXPECT_EQ(operation_cancel_token(*operation).cancelled(), cancelled_it);
        if (!commit) {
            EXPECT_EQ(commit.error().message(), BACKUP_CANCELLED_BY_SIGN_OUT);
        }
    }
}

// The state an operation has reached before the sign-out tries to cancel it.
enum class Before { Finished, Committed, Cancelled };

struct LeftAloneCase {
    const char* name;
    Before before;
};

class CancelLeavesAlone : public ::testing::TestWithParam<LeftAloneCase> {};

TEST_P(CancelLeavesAlone, ReturnsFalseAndChangesNothing) {
    auto operation = new_operation();
    switch (GetParam().before) {
    case Before::Finished:
        mark_operation_finished(*operation);
        break;
    case Before::Committed:
        ASSERT_TRUE(mark_operation_committed(*operation));
        break;
    case Before::Cancelled:
        ASSERT_TRUE(cancel_operation_for_sign_out(*operation));
        break;
    }
    // Taken after the setup, because the right value differs: true for an operation already
    // cancelled, false for a finished or committed one. The refused cancel must leave it as it
    // was.
    const bool was_cancelled = operation_cancelled(*operation);

    EXPECT_FALSE(cancel_operation_for_sign_out(*operation));
    EXPECT_EQ(operation_cancelled(*operation), was_cancelled);
    EXPECT_FALSE(operation_committed(*operation) && operation_cancelled(*operation));
}

INSTANTIATE_TEST_SUITE_P(States, CancelLeavesAlone,
                         ::testing::Values(LeftAloneCase{"finished", Before::Finished},
                                           LeftAloneCase{"committed", Before::Committed},
                                           LeftAloneCase{"already_cancelled", Before::Cancelled}),
                         [](const auto& info) { return std::string(info.param.name); });

// Finishing stops a later cancel but not a later commit, so the two calls treat a finished
// operation differently.
TEST(BackupOperation, CommitAfterFinishStillCommits) {
    auto operation = new_operation();
    mark_operation_finished(*operation);
    EXPECT_TRUE(mark_operation_committed(*operation));
    EXPECT_TRUE(operation_committed(*operation));
}

TEST(BackupOperation, FinishedWaitNeverMissesAConcurrentFinish) {
    for (int round = 0; round < 500; ++round) {
        auto operation = new_operation();
        std::latch start(2);
        std::thread waiter([&] {
            start.arrive_and_wait();
            wait_operation_finished(*operation);
        });
        // The main thread is the second party at the latch. The finish may come before or after
        // the wait begins, and a lost wake-up would show as a hang in the join, not as a failed
        // check.
        start.arrive_and_wait();
        mark_operation_finished(*operation);
        waiter.join();
        EXPECT_TRUE(operation_finished(*operation));
    }
}

TEST(BackupOperation, FinishedWaitReturnsAtOnceWhenFinishedTwice) {
    auto operation = new_operation();
    mark_operation_finished(*operation);
    // Finishing again has no further effect, and a wait that starts afterwards sees the state
    // without needing a new signal.
    mark_operation_finished(*operation);
    wait_operation_finished(*operation);
    EXPECT_TRUE(operation_finished(*operation));
}

TEST(BackupOperation, CancelledWaitWakesOnSignOutAndTripsTheRunToken) {
    for (int round = 0; round < 200; ++round) {
        auto operation = new_operation();
        // The token is taken before the cancel, as a run would hold it, so this also shows that a
        // token handed out earlier sees a later sign-out.
        const CancelToken run_token = operation_cancel_token(*operation);
        std::latch start(2);
        bool woke_cancelled = false;
        std::thread run([&] {
            start.arrive_and_wait();
            woke_cancelled = wait_operation_cancelled(*operation);
        });
        start.arrive_and_wait();
        EXPECT_TRUE(cancel_operation_for_sign_out(*operation));
        run.join();
        EXPECT_TRUE(woke_cancelled);
        EXPECT_TRUE(run_token.cancelled());
    }
}

TEST(BackupOperation, CancelledWaitAfterCancellationCompletesAtOnce) {
    auto operation = new_operation();
    ASSERT_TRUE(cancel_operation_for_sign_out(*operation));
    EXPECT_TRUE(wait_operation_cancelled(*operation));
}

TEST(BackupOperation, CancelledWaitGivesUpOnlyWhenTheCallerStops) {
    auto operation = new_operation();
    std::stop_source caller;
    // False means that the caller's stop ended the wait, not a sign-out. The stop may be requested
    // before the wait has begun, so the wait has to notice an earlier request as well.
    std::thread run([&] { EXPECT_FALSE(wait_operation_cancelled(*operation, caller.get_token())); });
    caller.request_stop();
    run.join();
    EXPECT_FALSE(operation_cancelled(*operation));
}

TEST(BackupOperation, SummaryNamesLabelAndStopErrorOnlyWhenStopFailed) {
    auto operation = new_operation("Photos");
    EXPECT_EQ(running_operation_summary(*operation), std::nullopt);

    // Only a stored message gives the operation a summary. The second message replaces the first,
    // and the label is read when the summary is made, so "Pictures" appears and not "Photos".
    set_operation_message(*operation, "first");
    set_operation_message(*operation, "kopia could not be stopped");
    set_operation_label(*operation, "Pictures");

    EXPECT_EQ(operation_label(*operation), "Pictures");
    EXPECT_EQ(running_operation_summary(*operation), "Pictures: kopia could not be stopped");
}

TEST(BackupOperation, KopiaRunControlFollowsTheSignOut) {
    auto operation = new_operation("Photos");
    // The control is made before the sign-out and still follows it: its token trips with the
    // operation, and its stop message lands in the operation's own summary.
    const KopiaRunControl control = kopia_run_control(operation);
    EXPECT_FALSE(control.cancel.cancelled());

    ASSERT_TRUE(cancel_operation_for_sign_out(*operation));
    control.set_stop_message("Kopia did not stop");

    EXPECT_TRUE(control.cancel.cancelled());
    EXPECT_EQ(running_operation_summary(*operation), "Photos: Kopia did not stop");
}

} // namespace
} // namespace hoardline
