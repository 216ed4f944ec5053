/*
 * Checks how an account is captured into a backup context, how that context is later compared with
 * the live state, and how a backup is registered against it. States come from signed_in_state, and
 * each test changes the user or the live state and then looks at the result or the refusal text. A
 * managed context is tied to the email and service scope, a byos context to the token's subject,
 * so the refusal and matching tables carry a separate expectation for each. The last suite tells a
 * cancelled backup from a failed one by its Error alone.
 */
#include "operations/backup_context.hpp"
#include "operations/backup_start.hpp"
#include "unit/operations/operations_fixture.hpp"

#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

using test_support::signed_in_state;
using test_support::TestUser;

// The fixture's key, byte i = i * 17 (mod 256), high nibble first.
constexpr std::string_view KEY_HEX = "00112233445566778899aabbccddeeff102132435465768798a9bacbdcedfe0f";

TEST(BackupContext, CapturesOwnerKeyHexKeyGenerationAndClient) {
    AppState state = signed_in_state();
    auto context = backup_context(state);
    ASSERT_TRUE(context) << context.error().message();
    EXPECT_EQ(context->owner_account, "ada@example.test::service:7");
    EXPECT_EQ(context->encryption_key.view(), KEY_HEX);
    EXPECT_EQ(context->generation, 3U);
    EXPECT_TRUE(context->api_client.shares_session_with(state.api_client));

    auto byos = byos_backup_context(state);
    ASSERT_TRUE(byos);
    EXPECT_EQ(byos->owner_account, "user:42");
}

// One user and, for each kind of context, whether it is refused. The two flags are separate
// because the kinds need different parts of the sign-in, and only a locked vault stops both.
struct RefusedContextCase {
    const char* name;
    TestUser who;
    bool managed_refused;
    bool byos_refused;
};

class ContextRefused : public ::testing::TestWithParam<RefusedContextCase> {};

TEST_P(ContextRefused, WithTheSignInText) {
    AppState state = signed_in_state(GetParam().who);
    auto managed = backup_context(state);
    auto byos = byos_backup_context(state);
    // Negating a result is true when it holds an error. The texts are compared only inside the
    // branches below, since an accepted context has no error to read.
    EXPECT_EQ(!managed, GetParam().managed_refused);
    EXPECT_EQ(!byos, GetParam().byos_refused);
    if (!managed) {
        EXPECT_EQ(managed.error().message(), SIGN_IN_BEFORE_BACKUP);
    }
    if (!byos) {
        EXPECT_EQ(byos.error().message(), SIGN_IN_FOR_BYOS);
    }
}

// A blank email counts as no email, and service id "0" as no scope, so both stop the managed
// context only. The byos context goes by the subject instead: it accepts those users and refuses
// the one whose sub is a quoted "x".
INSTANTIATE_TEST_SUITE_P(States, ContextRefused,
                         ::testing::Values(RefusedContextCase{"vault_locked", TestUser{.unlocked = false}, true, true},
                                           RefusedContextCase{"no_email", TestUser{.email = std::nullopt}, true, false},
                                           RefusedContextCase{"blank_email", TestUser{.email = "  "}, true, false},
                                           RefusedContextCase{"no_service_scope", TestUser{.service_id = "0"}, true,
                                                              false},
                                           RefusedContextCase{"no_subject", TestUser{.sub = "\"x\""}, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BackupContext, SignedOutStateGivesNoContext) {
    auto store = Connection::open(":memory:");
    ASSERT_TRUE(store);
    AppState state = test_support::signed_out_state(std::move(*store));
    // Each kind has its own sign-in text. error() is read straight away, so both calls have to
    // refuse here.
    EXPECT_EQ(backup_context(state).error().message(), SIGN_IN_BEFORE_BACKUP);
    EXPECT_EQ(byos_backup_context(state).error().message(), SIGN_IN_FOR_BYOS);
}

// The live account as seen at comparison time: email and subject keys, generation, and whether the
// vault key is there. Either identity key may be missing, as in other_scope_same_email, where no
// user key is given.
struct MatchCase {
    const char* name;
    std::optional<std::string> email_key;
    std::optional<std::string> user_key;
    std::uint64_t generation;
    bool key_present;
    bool managed_matches;
    bool byos_matches;
};

class ContextMatch : public ::testing::TestWithParam<MatchCase> {};

// Both contexts come from the default user with generation 3, so a row differs from the captured
// account only in what its name says.
TEST_P(ContextMatch, ComparesIdentityWithinTheGeneration) {
    const auto& c = GetParam();
    const BackupContext managed = test_support::test_context();
    auto byos = byos_backup_context(signed_in_state());
    ASSERT_TRUE(byos);
    EXPECT_EQ(context_matches_account(managed, c.email_key, c.user_key, c.generation, c.key_present),
              c.managed_matches);
    EXPECT_EQ(context_matches_account(*byos, c.email_key, c.user_key, c.generation, c.key_present), c.byos_matches);
}

INSTANTIATE_TEST_SUITE_P(
    Identities, ContextMatch,
    ::testing::Values(MatchCase{"same_account", "ada@example.test", "user:42", 3, true, true, true},
                      MatchCase{"other_scope_same_email", "ada@example.test", std::nullopt, 3, true, true, false},
                      MatchCase{"other_email", "bob@example.test", "user:42", 3, true, false, true},
                      MatchCase{"other_subject", "ada@example.test", "user:43", 3, true, true, false},
                      MatchCase{"email_prefix_only", "ada@example", "user:42", 3, true, false, true},
                      MatchCase{"new_generation", "ada@example.test", "user:42", 4, true, false, false},
                      MatchCase{"vault_locked", "ada@example.test", "user:42", 3, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackupContext, EnsureUnchangedFollowsTheLiveState) {
    AppStateWrapper wrapper(signed_in_state());
    const BackupContext context = test_support::test_context();
    {
        // The lock is held for this block only, because the check below is handed the wrapper and
        // works on the live state behind it.
        auto state = wrapper.lock();
        state->email = "  ADA@example.test ";
        set_access_token(state->api_client, test_tokens::token_with_claims("42", "9", "1", 4102444800));
    }
    EXPECT_TRUE(ensure_account_unchanged(context, wrapper)) << "capitals, blanks and another scope still match";

    // The temporary lock ends with this statement. Generation 3 becomes 4, which alone is enough
    // to refuse although email and subject still match.
    wrapper.lock()->generation += 1;
    auto changed = ensure_account_unchanged(context, wrapper);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message(), ACCOUNT_CHANGED_BEFORE_OPERATION);
}

TEST(BackupStart, RegistersOnlyWhileTheAccountIsUnchanged) {
    BackupOperationRegistry registry;
    AppStateWrapper wrapper(signed_in_state());
    {
        // The guard owns the registration: the entry is there while the guard lives, and leaving
        // the block takes it out again.
        auto guard = begin_backup_operation(wrapper, "Quick backup", registry);
        ASSERT_TRUE(guard) << guard.error().message();
        EXPECT_EQ(operation_label(guard->operation()), "Quick backup");
        EXPECT_EQ(guard->context().owner_account, "ada@example.test::service:7");
        EXPECT_EQ(registry.operations.size(), 1U);
    }
    EXPECT_TRUE(registry.operations.empty());

    // The old context keeps generation 3 while the state moves to 4, as if the account had changed
    // between the capture and this registration. Nothing may be left in the registry after the
    // refusal.
    const BackupContext old = test_support::test_context();
    wrapper.lock()->generation += 1;
    auto changed = ensure_backup_account_unchanged(wrapper, old, "Profile", registry);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message(), ACCOUNT_CHANGED_BEFORE_BACKUP);
    EXPECT_TRUE(registry.operations.empty());

    // Without the master key no context can be captured, so the sign-in text comes back. The
    // raised generation plays no part, since begin_backup_operation takes its context from the
    // current state.
    wrapper.lock()->master_key.reset();
    EXPECT_EQ(begin_backup_operation(wrapper, "Quick backup", registry).error().message(), SIGN_IN_BEFORE_BACKUP);

    // The key goes back so that the registry's gate is the only remaining reason to refuse.
    wrapper.lock()->master_key = test_support::test_master_key();
    registry.account_changing = true;
    EXPECT_EQ(begin_backup_operation(wrapper, "Quick backup", registry).error().message(), REGISTRATION_REFUSED);
}

struct CancelledCase {
    const char* name;
    Error error;
    bool cancelled;
};

class BackupCancelled : public ::testing::TestWithParam<CancelledCase> {};

// Both the error kind and the outermost message count. Adding context "Backup failed" moves the
// cancel text into the cause, so that error is no longer a cancellation, and the same words in an
// error without the BackupCancelled kind are not one either.
TEST_P(BackupCancelled, LooksAtTheOwnMessageOnly) {
    EXPECT_EQ(is_backup_cancelled(GetParam().error), GetParam().cancelled);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BackupCancelled,
    ::testing::Values(
        CancelledCase{
            "runner",
            Error(ErrorKind::BackupCancelled, "BACKUP_CANCELLED: Kopia backup stopped (process status: signal 9)"),
            true},
        CancelledCase{"commit", Error(ErrorKind::BackupCancelled, std::string(BACKUP_CANCELLED_BY_SIGN_OUT)), true},
        CancelledCase{"in_cause_only",
                      Error(ErrorKind::BackupCancelled, "BACKUP_CANCELLED: stopped").context("Backup failed"), false},
        CancelledCase{"words_without_the_kind", Error("Kopia said BACKUP_CANCELLED: somewhere"), false},
        CancelledCase{"other", Error("Kopia snapshot failed: disk full"), false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
