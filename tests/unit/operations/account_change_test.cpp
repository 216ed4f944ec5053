/*
 * Checks that an account change shuts out everything else and is itself refused while anything
 * else is under way. Beginning a change involves two shared objects: the registry, with its flag
 * and registered operations, and the engine lock, whose exclusive permit it takes without waiting.
 * The guard it returns holds both until its last holder is destroyed. Each refusal test also
 * checks that the flag is down afterwards, since one left behind would block later work.
 */
#include "operations/account_change.hpp"
#include "operations/engine_gates.hpp"
#include "unit/operations/operations_fixture.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace hoardline {
namespace {

using test_support::registered;

// The flag is shared with the code that begins and ends a change, so it is read under the
// registry's mutex.
bool account_changing(BackupOperationRegistry& registry) {
    std::lock_guard lock(registry.mutex);
    return registry.account_changing;
}

TEST(AccountChange, HoldsTheFlagAndTheExclusivePermitUntilReleased) {
    BackupOperationRegistry registry;
    EngineLock engine;
    {
        auto guard = begin_account_change(registry, engine);
        ASSERT_TRUE(guard) << guard.error().message();
        EXPECT_TRUE(account_changing(registry));

        // Three requests meet the same guard but different gates: engine work fails on the permit,
        // while a second change and a new backup registration each get their own refusal text.
        auto work = try_engine_work(engine);
        ASSERT_FALSE(work);
        EXPECT_EQ(work.error().message(), ENGINE_BUSY);
        auto second = begin_account_change(registry, engine);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message(), ACCOUNT_CHANGE_REFUSED);
        EXPECT_EQ(register_backup_operation(registry, test_support::test_context(), "A").error().message(),
                  REGISTRATION_REFUSED);

        // Overwriting guard destroys the object that was moved from. The flag must survive that,
        // so an emptied guard may release nothing; `moved` ends the change when the block closes.
        auto moved = std::move(*guard); // only the last holder ends the change
        guard = std::unexpected(Error("moved"));
        EXPECT_TRUE(account_changing(registry));
    }
    EXPECT_FALSE(account_changing(registry));
    EXPECT_TRUE(try_engine_exclusive(engine));
}

enum class Blocker { SignOutPending, OperationRegistered, CommittedOperation };

struct RefusalCase {
    const char* name;
    Blocker blocker;
};

class AccountChangeRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AccountChangeRefused, WhileTheRegistryIsBusy) {
    BackupOperationRegistry registry;
    EngineLock engine;
    // Declared outside the switch so that the operation stays registered until the test ends; a
    // guard local to a case would be gone before the change is tried.
    std::optional<BackupOperationGuard> operation;
    switch (GetParam().blocker) {
    case Blocker::SignOutPending:
        registry.pending_logout_token = "token-1";
        break;
    case Blocker::OperationRegistered:
        operation.emplace(registered(registry, "A"));
        break;
    case Blocker::CommittedOperation:
        operation.emplace(registered(registry, "A"));
        // Commitment does not free the registry: a committed operation still blocks the change.
        ASSERT_TRUE(mark_operation_committed(operation->operation()));
        break;
    }

    auto refused = begin_account_change(registry, engine);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), ACCOUNT_CHANGE_REFUSED);
    EXPECT_FALSE(account_changing(registry));
    EXPECT_TRUE(try_engine_exclusive(engine)); // nothing was taken
}

INSTANTIATE_TEST_SUITE_P(Registry, AccountChangeRefused,
                         ::testing::Values(RefusalCase{"sign_out_pending", Blocker::SignOutPending},
                                           RefusalCase{"operation_registered", Blocker::OperationRegistered},
                                           RefusalCase{"committed_operation", Blocker::CommittedOperation}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AccountChange, RefusedWhileEngineWorkRunsAndTheFlagIsReset) {
    BackupOperationRegistry registry;
    EngineLock engine;
    // The registry is idle here, so only the shared permit stands in the way. That is why the text
    // is ENGINE_IN_USE and not the registry's refusal.
    auto restore = try_engine_work(engine);
    ASSERT_TRUE(restore);

    auto refused = begin_account_change(registry, engine);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), ENGINE_IN_USE);
    EXPECT_FALSE(account_changing(registry));
}

TEST(EngineGates, WaitingMaintenanceRefusesNewWorkWhileOnlySharedPermitsAreHeld) {
    BackupOperationRegistry registry;
    EngineLock engine;
    auto running = try_engine_work(engine);
    ASSERT_TRUE(running);
    std::stop_source stop;
    // The permit held by `running` lasts for the whole test, so this wait can end only through the
    // stop token and must then come back without a permit.
    std::thread maintenance([&] { EXPECT_FALSE(engine.lock_exclusive(stop.get_token())); });

    // The writer is waiting once a new shared try fails.
    while (auto probe = engine.try_shared()) {
        // Each successful probe is released at the end of its round, so the loop does not add a
        // lasting permit of its own.
        std::this_thread::yield();
    }
    // The same waiting writer gives two answers: new work is told the engine is busy, while an
    // account change is told it is in use.
    auto refused = try_engine_work(engine);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), ENGINE_BUSY);
    auto account = begin_account_change(registry, engine);
    ASSERT_FALSE(account);
    EXPECT_EQ(account.error().message(), ENGINE_IN_USE);

    // The stop must come before the join. `running` is still held, so the thread would otherwise
    // wait forever.
    stop.request_stop();
    maintenance.join();
}

} // namespace
} // namespace hoardline
