/*
 * Exercises sign-out as a two-step handshake: prepare_logout takes a reservation and hands out a
 * token, then logout spends that token or abort_logout gives it back. Most of the setup restores a
 * remembered session, so that there is an unlocked account to lose, and registers backups whose
 * guards decide when they end. A failed logout must leave the session usable and release the
 * reservation, so the next attempt starts again with prepare_logout. Outcomes are read from the
 * auth status, the remembered item in the keyring and whether another reservation can be taken.
 */
#include "auth/account_status.hpp"
#include "auth/login.hpp"
#include "auth/session_state.hpp"
#include "common/uuid.hpp"
#include "operations/engine_gates.hpp"
#include "operations/sign_out.hpp"
#include "runtime/engine_lock.hpp"
#include "unit/auth/signin_fixture.hpp"

#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <vector>

namespace hoardline::signin_test {
namespace {

class SignOut : public SignInTest {
protected:
    // Signed in and unlocked as a start-up with a remembered session leaves it.
    void sign_in_from_remembered_session() {
        // The save needs proof that the storage lock is held. The lock ends with this function,
        // and the tests that want the state filled call restore_remembered_session afterwards.
        const SessionStorageLock held(auth().remembered);
        ASSERT_TRUE(
            save_remembered_session(held, stored_session(EMAIL, "access", "refresh", test_support::counting_key(3))));
    }

    // The returned guard is the running backup as far as the registry knows: sign-out counts it as
    // active until the guard is released, so the caller must keep it for as long as the backup
    // should run. The check is an EXPECT because a gtest ASSERT cannot be used in a function that
    // returns a value.
    BackupOperationGuard start_backup(std::string label) {
        auto client = api_client_from_state(*state);
        auto guard = register_backup_operation(
            *engine->operations, BackupContext{.api_client = *client, .owner_account = "o"}, std::move(label));
        EXPECT_TRUE(guard) << guard.error().full_text();
        return std::move(*guard);
    }
};

TEST_F(SignOut, TheHandshakeRefusesStaleTokensAndASecondReservation) {
    auto preparation = prepare_logout(*engine->operations);
    ASSERT_TRUE(preparation) << preparation.error().full_text();
    EXPECT_TRUE(is_lowercase_uuid(preparation->token));
    EXPECT_TRUE(preparation->active_backups.empty());

    auto second = prepare_logout(*engine->operations);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "Sign-out is already in progress");
    // A wrong token is refused with the same sentence by both calls and must not use up the real
    // reservation, which is why the abort with the right token still succeeds below.
    Status aborted = abort_logout(*engine->operations, "made-up");
    Result<LogoutResult> confirmed = logout(*state, *engine, "made-up");
    ASSERT_FALSE(aborted);
    ASSERT_FALSE(confirmed);
    EXPECT_EQ(aborted.error().message(), "Sign-out confirmation expired; try again");
    EXPECT_EQ(confirmed.error().message(), "Sign-out confirmation expired; try again");

    ASSERT_TRUE(abort_logout(*engine->operations, preparation->token));
    auto aborted_twice = abort_logout(*engine->operations, preparation->token);
    ASSERT_FALSE(aborted_twice);
    EXPECT_EQ(aborted_twice.error().message(), "Sign-out confirmation expired; try again");
}

TEST_F(SignOut, StopsUncommittedBackupsWaitsForThemThenClearsTheSession) {
    sign_in_from_remembered_session();
    restore_remembered_session(*state, auth().remembered);
    std::vector<std::jthread> runs;
    for (const char* label : {"Photos", "Documents"}) {
        // The closure owns the guard, so the backup lives exactly as long as its thread needs it;
        // mutable is required to move the guard out again.
        runs.emplace_back([guard = start_backup(label)]() mutable {
            // The run notices the cancellation and ends; its guard's release marks it finished.
            wait_operation_cancelled(guard.operation());
            BackupOperationGuard ended = std::move(guard);
        });
    }
    auto preparation = prepare_logout(*engine->operations);
    ASSERT_TRUE(preparation);
    ASSERT_EQ(preparation->active_backups.size(), 2u);
    // Photos was registered first, yet Documents is expected first: the list comes in alphabetical
    // order, not in order of registration.
    EXPECT_EQ(preparation->active_backups[0].name, "Documents");
    EXPECT_EQ(preparation->active_backups[1].name, "Photos");

    // Work outside the registry (a restore) still holds its permit; sign-out must not clear the session under it.
    {
        auto permit = engine->lock->try_shared();
        ASSERT_TRUE(permit);
        // Sign-out cancels the backups before it asks for the engine, so this attempt stops both
        // and only then fails on the shared permit. The session must survive that late failure.
        auto busy = logout(*state, *engine, preparation->token);
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().message(), ENGINE_IN_USE);
        EXPECT_TRUE(get_auth_status(*state).master_key_ready);
    }
    // Clearing the vector joins both threads. They can return because the failed attempt has
    // already cancelled them, and their guards are gone before the next sign-out counts what it
    // has to cancel.
    runs.clear();

    auto again = prepare_logout(*engine->operations);
    ASSERT_TRUE(again) << "the failed sign-out released its reservation";
    auto result = logout(*state, *engine, again->token);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->cancelled_backups, 0u) << "both were cancelled by the first attempt";
    AuthStatus status = get_auth_status(*state);
    EXPECT_FALSE(status.authenticated);
    EXPECT_FALSE(status.master_key_ready);
    EXPECT_FALSE(remembered().has_value());
    EXPECT_TRUE(prepare_logout(*engine->operations)) << "nothing left pending";
}

TEST_F(SignOut, ABackupThatCouldNotStopKeepsTheUserSignedIn) {
    sign_in_from_remembered_session();
    restore_remembered_session(*state, auth().remembered);
    std::jthread run([guard = start_backup("Nightly")]() mutable {
        wait_operation_cancelled(guard.operation());
        // The message has to be set before the guard is released: sign-out stops waiting once the
        // backup has ended, and then quotes this text after the label, as in "Nightly: Kopia did
        // not stop".
        set_operation_message(guard.operation(), "Kopia did not stop");
        BackupOperationGuard ended = std::move(guard);
    });
    auto preparation = prepare_logout(*engine->operations);
    ASSERT_TRUE(preparation);
    auto failed = logout(*state, *engine, preparation->token);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "Could not safely stop every backup. You are still signed in. Nightly: Kopia did not stop");
    EXPECT_TRUE(get_auth_status(*state).master_key_ready);
    EXPECT_TRUE(remembered().has_value());
    EXPECT_FALSE(abort_logout(*engine->operations, preparation->token)) << "the reservation is gone";
}

// A committed backup is not stopped, only waited for: when it does not end in the sign-out's time, the sign-out says
// what it is waiting for and the user stays signed in; once it has ended, the sign-out goes through.
TEST_F(SignOut, ACommittedBackupIsWaitedForOnlyUpToALimit) {
    sign_in_from_remembered_session();
    restore_remembered_session(*state, auth().remembered);
    // Shortens the wait so that the refusal comes after 200 ms; the 30 seconds further down only
    // bound a sign-out that ignores this limit.
    engine->operations->sign_out_wait = std::chrono::milliseconds(200);
    std::optional<BackupOperationGuard> committed(start_backup("Nightly"));
    ASSERT_TRUE(mark_operation_committed(committed->operation()));
    auto preparation = prepare_logout(*engine->operations);
    ASSERT_TRUE(preparation);
    auto answered = std::async(std::launch::async, [&] { return logout(*state, *engine, preparation->token); });
    const bool in_time = answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The future of std::async blocks in its destructor until the call returns. Releasing the
    // guard first lets a sign-out that waits without a limit finish, so the assertion below
    // reports a failure instead of hanging the test.
    if (!in_time) {
        committed.reset();
    }
    ASSERT_TRUE(in_time) << "the sign-out waited for the committed backup without a limit";
    auto waited = answered.get();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message(),
              "Sign-out is still waiting for Nightly to finish. You are still signed in; try again in a moment");
    EXPECT_TRUE(get_auth_status(*state).master_key_ready);

    committed.reset();
    auto again = prepare_logout(*engine->operations);
    ASSERT_TRUE(again) << "the reservation went with the answer";
    auto result = logout(*state, *engine, again->token);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_FALSE(get_auth_status(*state).authenticated);
}

TEST_F(SignOut, AKeyringThatKeepsTheSessionIsReportedAndNoLaterStartSignsBackIn) {
    sign_in_from_remembered_session();
    restore_remembered_session(*state, auth().remembered);
    ASSERT_TRUE(get_auth_status(*state).master_key_ready);
    // Only removal fails. The item can still be read at the next start, so something other than
    // its absence has to keep the user signed out.
    keyring->fail(SecretOperation::Remove, SecretStoreFailure::Failed);

    auto preparation = prepare_logout(*engine->operations);
    ASSERT_TRUE(preparation);
    auto result = logout(*state, *engine, preparation->token);
    ASSERT_TRUE(result) << "signed out in memory all the same";
    ASSERT_TRUE(result->remembered_session_warning.has_value());
    EXPECT_TRUE(result->remembered_session_warning->starts_with(remembered_session_texts::REMOVE_FAILED))
        << *result->remembered_session_warning;
    EXPECT_FALSE(get_auth_status(*state).authenticated);

    start_again();
    restore_remembered_session(*state, auth().remembered);
    EXPECT_FALSE(get_auth_status(*state).authenticated) << "the kept item must not sign the user back in";
    EXPECT_TRUE(remembered().has_value()) << "the keyring still refuses";

    // With removal working again, the next start has to do two things: leave the user signed out
    // and finally delete the item.
    keyring->clear_faults();
    start_again();
    restore_remembered_session(*state, auth().remembered);
    EXPECT_FALSE(get_auth_status(*state).authenticated);
    EXPECT_FALSE(remembered().has_value()) << "the start retried the removal";
}

TEST_F(SignOut, AnOlderSessionKeptBehindASignInNotRememberedIsNeverRestored) {
    const VaultKey key = test_support::counting_key(40);
    seed_envelope_account(key, PASSWORD);
    sign_in_from_remembered_session();
    keyring->fail(SecretOperation::Remove, SecretStoreFailure::Failed);
    // The last argument asks not to remember this sign-in, so the older item ought to go. Its
    // removal fails, but the sign-in itself still succeeds and the stale item stays in the
    // keyring.
    auto signed_in = login(*state, auth(), EMAIL, PASSWORD, false);
    ASSERT_TRUE(signed_in) << signed_in.error().full_text();
    ASSERT_TRUE(remembered().has_value());

    start_again();
    restore_remembered_session(*state, auth().remembered);
    EXPECT_FALSE(get_auth_status(*state).authenticated);

    // A remembered sign-in replaces the item and lifts the mark.
    keyring->clear_faults();
    ASSERT_TRUE(login(*state, auth(), EMAIL, PASSWORD, true));
    start_again();
    restore_remembered_session(*state, auth().remembered);
    EXPECT_TRUE(get_auth_status(*state).master_key_ready);
}

} // namespace
} // namespace hoardline::signin_test
