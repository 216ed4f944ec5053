/*
 * Checks the registry through which a sign-out finds the running backups. Registration hands out a
 * guard that holds the entry, and two gates, a pending sign-out token and an account change,
 * refuse new entries. A sign-out sets its token, confirms it to get the list of operations,
 * cancels those that have not committed and waits for each to finish; the last test plays this
 * against real threads.
 */
#include "common/uuid.hpp"
#include "operations/backup_operation_registry.hpp"
#include "unit/operations/operations_fixture.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <latch>
#include <thread>
#include <vector>

namespace hoardline {
namespace {

using test_support::registered;
using test_support::test_context;

// Sorted so that lists can be compared without relying on the order in which the registry gives
// out its entries.
std::vector<std::string> ids_of(const std::vector<BackupOperationPtr>& operations) {
    std::vector<std::string> ids;
    ids.reserve(operations.size());
    for (const auto& operation : operations) {
        ids.push_back(operation_id(*operation));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(Registry, RegistrationEntersAFreshUuidUnderItsId) {
    BackupOperationRegistry registry;
    auto first = registered(registry, "A");
    auto second = registered(registry, "B");

    EXPECT_TRUE(is_lowercase_uuid(operation_id(first.operation())));
    EXPECT_NE(operation_id(first.operation()), operation_id(second.operation()));
    // The map is read under the registry's mutex. Declared after the guards, the lock is destroyed
    // before them, so it is no longer held when they take their entries out.
    std::lock_guard lock(registry.mutex);
    ASSERT_EQ(registry.operations.size(), 2U);
    EXPECT_EQ(registry.operations.at(operation_id(first.operation())), first.shared_operation());
}

// Either gate alone is enough to refuse, and the third row sets both.
struct GateCase {
    const char* name;
    bool sign_out_pending;
    bool account_changing;
};

class RegistrationGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(RegistrationGate, RefusesThenAcceptsOnceTheGateOpens) {
    BackupOperationRegistry registry;
    {
        // The mutex is released before registering, which works on the same registry.
        std::lock_guard lock(registry.mutex);
        if (GetParam().sign_out_pending) {
            registry.pending_logout_token = "token-1";
        }
        registry.account_changing = GetParam().account_changing;
    }

    auto refused = register_backup_operation(registry, test_context(), "A");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), REGISTRATION_REFUSED);
    EXPECT_TRUE(registry.operations.empty());

    // In the account_changing row no token is pending and this call does nothing. In the "both"
    // row it opens one gate only, and the flag reset below opens the other.
    clear_pending_sign_out(registry, "token-1");
    {
        std::lock_guard lock(registry.mutex);
        registry.account_changing = false;
    }
    // The guard is a temporary, so this registration is undone at the end of the statement.
    EXPECT_TRUE(register_backup_operation(registry, test_context(), "A"));
}

INSTANTIATE_TEST_SUITE_P(Gates, RegistrationGate,
                         ::testing::Values(GateCase{"sign_out_pending", true, false},
                                           GateCase{"account_changing", false, true}, GateCase{"both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Registry, GuardReleaseRemovesThenFinishes) {
    BackupOperationRegistry registry;
    BackupOperationPtr operation;
    {
        auto guard = registered(registry, "A");
        // The shared pointer keeps the operation alive after the guard is gone, so its finished
        // state can be read below.
        operation = guard.shared_operation();
        // At the end of the block the new guard is destroyed first and does the release, and the
        // emptied one follows without doing it again.
        auto moved = std::move(guard); // the moved-from guard releases nothing
        EXPECT_FALSE(operation_finished(*operation));
        EXPECT_EQ(registry.operations.size(), 1U);
    }
    EXPECT_TRUE(registry.operations.empty());
    EXPECT_TRUE(operation_finished(*operation));
}

TEST(Registry, ConfirmListsEveryRegisteredOperationOnlyForThePendingToken) {
    BackupOperationRegistry registry;
    auto running = registered(registry, "A");
    auto committed = registered(registry, "B");
    // A committed operation can no longer be cancelled but is still listed, because the sign-out
    // has to wait for it too.
    ASSERT_TRUE(mark_operation_committed(committed.operation()));

    auto no_token = confirm_sign_out_operations(registry, "token-1");
    ASSERT_FALSE(no_token);
    EXPECT_EQ(no_token.error().message(), SIGN_OUT_EXPIRED);

    registry.pending_logout_token = "token-1";
    auto other = confirm_sign_out_operations(registry, "token-2");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), SIGN_OUT_EXPIRED);

    auto listed = confirm_sign_out_operations(registry, "token-1");
    ASSERT_TRUE(listed);
    std::vector<std::string> expected{operation_id(running.operation()), operation_id(committed.operation())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids_of(*listed), expected);
    // Confirming does not use up the token, so registration stays closed until the token is
    // cleared.
    EXPECT_EQ(registry.pending_logout_token, "token-1");
}

TEST(Registry, ClearPendingSignOutOnlyForItsOwnToken) {
    BackupOperationRegistry registry;
    registry.pending_logout_token = "token-1";
    // An outdated token must not lift the gate of a newer sign-out. Clearing with nothing pending,
    // as at the end, changes nothing.
    clear_pending_sign_out(registry, "token-0");
    EXPECT_EQ(registry.pending_logout_token, "token-1");
    clear_pending_sign_out(registry, "token-1");
    EXPECT_EQ(registry.pending_logout_token, std::nullopt);
    clear_pending_sign_out(registry, "token-1");
    EXPECT_EQ(registry.pending_logout_token, std::nullopt);
}

// The sign-out's own steps against runs on their own threads: one stops when cancelled, one has
// committed and keeps going until told to finish.
TEST(Registry, SignOutCancelsUncommittedAndWaitsForEveryRun) {
    BackupOperationRegistry registry;
    auto cancellable = registered(registry, "A");
    auto committed = registered(registry, "B");
    ASSERT_TRUE(mark_operation_committed(committed.operation()));
    std::latch let_committed_finish(1);

    // The guard moves into the thread. Run A never marks itself finished: its guard does so on
    // release, when the thread's function object is destroyed. Its commit comes after the cancel
    // and is therefore refused.
    std::thread run_a([guard = std::move(cancellable)]() mutable {
        EXPECT_TRUE(wait_operation_cancelled(guard.operation()));
        EXPECT_EQ(mark_operation_committed(guard.operation()).error().message(), BACKUP_CANCELLED_BY_SIGN_OUT);
    });
    std::thread run_b([guard = std::move(committed), &let_committed_finish]() mutable {
        let_committed_finish.wait();
        mark_operation_finished(guard);
    });

    {
        std::lock_guard lock(registry.mutex);
        registry.pending_logout_token = "token-1";
    }
    auto listed = confirm_sign_out_operations(registry, "token-1");
    ASSERT_TRUE(listed);
    int cancelled = 0;
    for (const auto& operation : *listed) {
        // The uncommitted run A counts 1 and the committed run B counts 0, which gives the total
        // of 1 below.
        cancelled += cancel_operation_for_sign_out(*operation) ? 1 : 0;
    }
    EXPECT_EQ(cancelled, 1);
    // This has to come before the waits: run B stays blocked until the latch opens, and waiting
    // for it first would never end.
    let_committed_finish.count_down();
    for (const auto& operation : *listed) {
        wait_operation_finished(*operation);
    }
    // The joins make sure that both threads have dropped their guards before the registry is
    // expected to be empty.
    run_a.join();
    run_b.join();
    for (const auto& operation : *listed) {
        EXPECT_TRUE(operation_finished(*operation));
        // No stop message was stored for either run, so there is nothing to report.
        EXPECT_EQ(running_operation_summary(*operation), std::nullopt);
    }
    EXPECT_TRUE(registry.operations.empty());
}

} // namespace
} // namespace hoardline
