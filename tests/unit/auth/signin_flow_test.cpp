/*
 * Runs whole sign-ins against a fake service, from the password request to an open vault. A
 * sign-in ends ready, locked, or waiting for the recovery key to be confirmed; the last two leave
 * a pending step that a later confirm, unlock or abandon call takes up. The tests then compare
 * three places that must agree: the application state, the account held by the service, and the
 * session in the keyring. The state's generation number shows whether a sign-in or sign-out took
 * effect.
 */
#include "auth/account_status.hpp"
#include "auth/envelope_write.hpp"
#include "auth/login.hpp"
#include "auth/session_state.hpp"
#include "auth/vault_steps.hpp"
#include "common/json_parser.hpp"
#include "common/json_writer.hpp"
#include "operations/account_change.hpp"
#include "support/testing/lock_watching_keyring.hpp"
#include "unit/auth/signin_fixture.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace hoardline::signin_test {
namespace {

using test_support::counting_key;

// Differs from the key used for the earlier remembered session, so a test can tell which of the
// two is stored.
const VaultKey KEY = counting_key(40);
// Differs from the account password, so an account seeded with it signs in but leaves its vault
// locked.
constexpr const char* OLD_VAULT_PASSWORD = "old vault password";

class SignInFlow : public SignInTest {
protected:
    // Plants a session for the same e-mail with another token and key. Tests use it to see whether
    // a sign-in replaces, removes or leaves what was remembered before.
    void remember_other_sign_in() {
        const SessionStorageLock held(auth().remembered);
        ASSERT_TRUE(save_remembered_session(held, stored_session(EMAIL, "earlier-token", "r", counting_key(7))));
    }
    std::uint64_t generation() { return state->lock()->generation; }
};

// The account starts without a vault, so signing in creates one and stops until the recovery key
// is confirmed. Until then the user is authenticated but has no usable key, and nothing is
// remembered although that was asked for.
TEST_F(SignInFlow, NewAccountWaitsForItsRecoveryKeyThenOpens) {
    fake.seed_account(EMAIL, PASSWORD);
    auto first = login(*state, auth(), EMAIL, PASSWORD, true);
    ASSERT_TRUE(first) << first.error().full_text();
    EXPECT_EQ(first->vault_state, VaultState::RecoveryKeyAckRequired);
    ASSERT_TRUE(first->vault_recovery_key);
    // 43 base64url characters hold the 32 bytes of the key.
    EXPECT_EQ(first->vault_recovery_key->size(), 43u);
    EXPECT_FALSE(first->legacy_vault);
    EXPECT_EQ(first->message, login_messages::SAVE_RECOVERY_KEY);
    AuthStatus locked = get_auth_status(*state);
    EXPECT_TRUE(locked.authenticated);
    EXPECT_FALSE(locked.master_key_ready);
    EXPECT_TRUE(fake.account(EMAIL)->encrypted_master_key.has_value());
    EXPECT_FALSE(fake.account(EMAIL)->envelope.has_value()) << "the envelope waits for the confirmation";
    EXPECT_FALSE(remembered().has_value());

    // Neither a missing confirmation nor a wrong account password uses up the pending step; the
    // proper confirmation further down still succeeds.
    auto unconfirmed = confirm_vault_recovery_key(*state, auth(), PASSWORD, false);
    ASSERT_FALSE(unconfirmed);
    EXPECT_EQ(unconfirmed.error().message(), "Confirm that the vault recovery key has been saved before continuing");
    auto wrong = confirm_vault_recovery_key(*state, auth(), "not it", true);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "The account password is not correct");

    auto confirmed = confirm_vault_recovery_key(*state, auth(), PASSWORD, true);
    ASSERT_TRUE(confirmed) << confirmed.error().full_text();
    // The whole text is compared, which also shows that neither the recovery key nor a message is
    // in the reply once the vault is ready.
    EXPECT_EQ(write_json(serialize_login_result(*confirmed)),
              R"({"success":true,"email":"ann@example.com","vaultState":"ready","hasOfflineRecovery":true,)"
              R"("legacyVault":false})");
    EXPECT_TRUE(get_auth_status(*state).master_key_ready);
    auto envelope = fake.account(EMAIL)->envelope;
    ASSERT_TRUE(envelope);
    EXPECT_EQ((*envelope)["revision"], 1);
    ASSERT_TRUE(remembered());
    // The remembered session and the envelope at the service must name the same key.
    EXPECT_EQ(remembered()->key_id, (*envelope)["keyId"].get<std::string>());
    EXPECT_EQ(remembered()->access_token, state->lock()->api_client.access_token());

    // Success consumed the pending step, so repeating the same call finds nothing to confirm.
    auto again = confirm_vault_recovery_key(*state, auth(), PASSWORD, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "No vault setup or unlock is pending");
}

struct BriefReply {
    const char* name;
    const char* body;
    friend void PrintTo(const BriefReply& c, std::ostream* os) { *os << c.name; }
};

class EnvelopeWriteReply : public SignInFlow, public ::testing::WithParamInterface<BriefReply> {};

// The service may answer a stored envelope with fewer members than it names.
TEST_P(EnvelopeWriteReply, AStoredEnvelopeAnsweredBrieflyOpensTheVault) {
    fake.seed_account(EMAIL, PASSWORD);
    auto first = login(*state, auth(), EMAIL, PASSWORD, true);
    ASSERT_TRUE(first) << first.error().full_text();
    // Scripted after the sign-in, so that the confirmation's request to store the envelope is the
    // one that meets the short reply.
    fake.script_route("POST", "/auth/master-key-envelope", {.status = 200, .body = GetParam().body});
    auto confirmed = confirm_vault_recovery_key(*state, auth(), PASSWORD, true);
    ASSERT_TRUE(confirmed) << confirmed.error().full_text();
    EXPECT_EQ(confirmed->vault_state, VaultState::Ready);
    EXPECT_TRUE(get_auth_status(*state).master_key_ready);
}

// Neither body gives a revision or an envelope back, so the client has to carry on with what it
// sent.
INSTANTIATE_TEST_SUITE_P(Replies, EnvelopeWriteReply,
                         ::testing::Values(BriefReply{"Empty", "{}"}, BriefReply{"OnlySuccess", R"({"success":true})"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The keyring may ask the user to unlock it and wait for as long as they take: a sign-in never calls it under the
// application state's lock.
TEST_F(SignInFlow, SignInCallsTheKeyringOutsideTheStateLock) {
    auto watching = std::make_shared<test_support::LockWatchingKeyring>();
    // The fixture's engine is replaced by one over the watching keyring. The auth() helper looks
    // the engine up on each call, so the sign-ins below use the new one.
    engine = build_engine(BackendSecrets{.keyring = watching, .data_dir = folder.path()});
    watching->watch(*state);
    const VaultKey key = test_support::counting_key(7);
    seed_envelope_account(key, PASSWORD);
    // Remembering writes to the keyring and not remembering forgets, so the two rounds take
    // different paths through it.
    for (const bool remember : {true, false}) {
        auto signed_in = login(*state, auth(), EMAIL, PASSWORD, remember);
        ASSERT_TRUE(signed_in) << signed_in.error().full_text();
        EXPECT_EQ(signed_in->vault_state, VaultState::Ready);
    }
    // Without this the check below would pass even if the keyring were never called. That check
    // compares with an empty list so that a failure prints the recorded calls.
    EXPECT_GT(watching->watched_calls(), 0);
    EXPECT_EQ(watching->calls_under_lock(), std::vector<std::string>{});
}

// A refused sign-in must leave no trace in the state: the generation stays at 0.
TEST_F(SignInFlow, WrongPasswordAnswersTheServicesRefusal) {
    seed_envelope_account(KEY, PASSWORD);
    auto refused = login(*state, auth(), EMAIL, "wrong", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Invalid e-mail or password");
    EXPECT_FALSE(get_auth_status(*state).authenticated);
    EXPECT_EQ(generation(), 0u);
}

struct RefusalCase {
    std::string name;
    std::string body;
    std::string text;
};

class SignInRefusal : public SignInFlow, public testing::WithParamInterface<RefusalCase> {};

// The sign-in reply's own order (`error` before `message`), except that a bare code gives way to a sentence.
TEST_P(SignInRefusal, AnswersTheTextTheUserCanRead) {
    fake.script_route("POST", "/auth/login", {.status = 401, .body = GetParam().body});
    auto refused = login(*state, auth(), EMAIL, PASSWORD, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), GetParam().text);
}

// A lower-case code with underscores, such as invalid_credentials, gives way to a message that is
// not empty. MFA_REQUIRED is not treated as such a code and keeps its place before the message.
// With neither field the text is built from the status, here 401 Unauthorized.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SignInRefusal,
    testing::Values(
        RefusalCase{"BareCodeGivesWayToTheSentence", R"({"error":"invalid_credentials","message":"Wrong password"})",
                    "Wrong password"},
        RefusalCase{"CodeWithoutSentenceStays", R"({"error":"invalid_credentials"})", "invalid_credentials"},
        RefusalCase{"EmptySentenceKeepsTheCode", R"({"error":"too_many_attempts","message":""})", "too_many_attempts"},
        RefusalCase{"ErrorSentenceComesFirst", R"({"error":"Account locked","message":"Try later"})", "Account locked"},
        RefusalCase{"UpperCaseCodeComesFirst", R"({"error":"MFA_REQUIRED","message":"Enter your code"})",
                    "MFA_REQUIRED"},
        RefusalCase{"OnlyASentence", R"({"message":"Account locked"})", "Account locked"},
        RefusalCase{"NeitherField", R"({})", "Login failed (401 Unauthorized)"}),
    [](const auto& info) { return info.param.name; });

class RememberChoice : public SignInFlow, public testing::WithParamInterface<bool> {};

// The earlier session is planted first so that both outcomes are visible: with the choice on it
// must be replaced by the new key and tokens, and with it off it must be gone, not merely left
// unwritten.
TEST_P(RememberChoice, ReadySignInKeepsOrForgetsTheSession) {
    seed_envelope_account(KEY, PASSWORD);
    remember_other_sign_in();
    auto ready = login(*state, auth(), EMAIL, PASSWORD, GetParam());
    ASSERT_TRUE(ready) << ready.error().full_text();
    EXPECT_EQ(ready->vault_state, VaultState::Ready);
    EXPECT_EQ(generation(), 1u);
    std::optional<RememberedSession> kept = remembered();
    ASSERT_EQ(kept.has_value(), GetParam());
    if (kept) {
        EXPECT_TRUE(kept->master_key == KEY);
        EXPECT_EQ(kept->access_token, state->lock()->api_client.access_token());
        EXPECT_TRUE(kept->refresh_token.has_value());
    }
    // The request itself does not depend on the choice, which only affects what is kept on this
    // machine.
    const auto logins = fake.requests("POST", "/auth/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ((*parse_json(logins[0].body))["persistentSession"], true) << "asked for whatever the choice";
}

INSTANTIATE_TEST_SUITE_P(Remember, RememberChoice, testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

struct UnlockCase {
    std::string name;
    std::string_view method;
    bool by_recovery_key;
};

class UnlockByFactor : public SignInFlow, public testing::WithParamInterface<UnlockCase> {};

// The vault was made under an older password, so the account password signs in but cannot open it.
// Unlocking takes one old factor plus the account password, and writes the envelope back with its
// password slot under the latter.
TEST_P(UnlockByFactor, OpensTheVaultAndMovesThePasswordSlotToTheAccountPassword) {
    CreatedVaultEnvelope seeded = seed_envelope_account(KEY, OLD_VAULT_PASSWORD);
    auto first = login(*state, auth(), EMAIL, PASSWORD, false);
    ASSERT_TRUE(first) << first.error().full_text();
    EXPECT_EQ(first->vault_state, VaultState::Locked);
    EXPECT_EQ(first->message, login_messages::LOCKED);

    const std::string secret =
        GetParam().by_recovery_key ? std::string(seeded.recovery_key.view()) : OLD_VAULT_PASSWORD;
    auto unlocked = unlock_vault(*state, auth(), GetParam().method, secret, PASSWORD);
    ASSERT_TRUE(unlocked) << unlocked.error().full_text();
    EXPECT_EQ(unlocked->vault_state, VaultState::Ready);
    EXPECT_TRUE(get_auth_status(*state).master_key_ready);
    // Signing in locked and then unlocking brings the count to 2, against 1 for a sign-in that
    // opens the vault at once.
    EXPECT_EQ(generation(), 2u);

    // One write is expected. It names revision 1 as the one it replaces and carries revision 2,
    // which lets the service refuse it if the stored envelope has moved on.
    const auto puts = fake.requests("PUT", "/auth/master-key-envelope");
    ASSERT_EQ(puts.size(), 1u);
    JsonValue body = *parse_json(puts[0].body);
    EXPECT_EQ(body["expectedRevision"], 1);
    ASSERT_TRUE(body["envelope"].is_object());
    EXPECT_EQ(body["envelope"]["revision"], 2);

    auto direct = login(*state, auth(), EMAIL, PASSWORD, false);
    ASSERT_TRUE(direct) << direct.error().full_text();
    EXPECT_EQ(direct->vault_state, VaultState::Ready) << "the account password opens the rotated slot";
}

// Both factors must lead to the same result, including the moved password slot.
INSTANTIATE_TEST_SUITE_P(Factors, UnlockByFactor,
                         testing::Values(UnlockCase{"PreviousPassword", unlock_methods::VAULT_PASSWORD, false},
                                         UnlockCase{"RecoveryKey", unlock_methods::VAULT_RECOVERY_KEY, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SignInFlow, UnlockAgainstAnEnvelopeChangedElsewhereIsRefusedAndStaysLocked) {
    CreatedVaultEnvelope seeded = seed_envelope_account(KEY, OLD_VAULT_PASSWORD);
    // Must come before the other device's change, so that the pending unlock holds the envelope at
    // revision 1.
    ASSERT_TRUE(login(*state, auth(), EMAIL, PASSWORD, false));

    // Another device rotates the slot first: the service is at revision 2 now.
    auto other = api_client_new(ApiClientOptions{.base_url = fake.base_url(), .installation_id = "other"});
    ASSERT_TRUE(other);
    // The second client gets tokens of its own and does not touch the application state under
    // test.
    set_access_token(*other, fake.issue_tokens(EMAIL)->token);
    ASSERT_TRUE(rotate_vault_password_slot(*other, seeded.envelope, KEY, "elsewhere"));

    // The old password is right for the envelope read at sign-in, but that envelope has since been
    // replaced at the service. The vault must stay closed even though the key could be recovered
    // locally.
    auto refused = unlock_vault(*state, auth(), unlock_methods::VAULT_PASSWORD, OLD_VAULT_PASSWORD, PASSWORD);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "The vault envelope was changed elsewhere; sign in again");
    EXPECT_FALSE(get_auth_status(*state).master_key_ready);
    // The pending unlock survives the refusal. That is also why the next call is refused for its
    // unknown method name and not for lack of a pending step.
    auto pending = auth().pending_vault.load();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(std::holds_alternative<PendingVault::Unlock>(pending->step));

    auto wrong_factor = unlock_vault(*state, auth(), "Vault_password", OLD_VAULT_PASSWORD, PASSWORD);
    ASSERT_FALSE(wrong_factor);
    EXPECT_EQ(wrong_factor.error().message(), "Choose the previous vault password or offline vault recovery key");
}

// Switching accounts under a registered operation is refused even with the right password. The
// state stays signed out at generation 0, and the session remembered earlier keeps its token.
TEST_F(SignInFlow, ActivationIsRefusedWhileAnOperationIsRegistered) {
    seed_envelope_account(KEY, PASSWORD);
    remember_other_sign_in();
    const std::optional<RememberedSession> before = remembered();
    auto client = api_client_from_state(*state);
    ASSERT_TRUE(client);
    auto running = register_backup_operation(*engine->operations,
                                             BackupContext{.api_client = *client, .owner_account = "o"}, "Nightly");
    ASSERT_TRUE(running) << running.error().full_text();

    auto refused = login(*state, auth(), EMAIL, PASSWORD, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), ACCOUNT_CHANGE_REFUSED);
    EXPECT_FALSE(get_auth_status(*state).authenticated);
    EXPECT_EQ(generation(), 0u);
    ASSERT_TRUE(remembered());
    EXPECT_EQ(remembered()->access_token, before->access_token);
}

// Restoring works from the keyring alone. The first call finds an empty keyring and must leave the
// generation untouched; the second installs the e-mail, key and tokens as generation 1.
TEST_F(SignInFlow, StartUpInstallsTheRememberedSessionWithoutARequest) {
    restore_remembered_session(*state, auth().remembered);
    EXPECT_EQ(generation(), 0u) << "nothing remembered";
    {
        // The inner block releases the storage lock before the restore below works on the same
        // storage.
        const SessionStorageLock held(auth().remembered);
        ASSERT_TRUE(save_remembered_session(held, stored_session(" Ann@Example.COM ", "access", "refresh", KEY)));
    }
    // Written after the save, because saving removes this file itself and would hide whether
    // restoring does.
    write_legacy_file();
    restore_remembered_session(*state, auth().remembered);
    EXPECT_FALSE(legacy_file_exists());
    // Held until the end of the test, so the generation is read through it and not by the helper,
    // which would take the lock again.
    auto locked = state->lock();
    EXPECT_EQ(locked->email, "ann@example.com");
    EXPECT_EQ(locked->generation, 1u);
    ASSERT_TRUE(locked->master_key);
    EXPECT_TRUE(std::ranges::equal(locked->master_key->bytes(), KEY.bytes()));
    EXPECT_EQ(read_session_tokens(locked->api_client).refresh_token, "refresh");
    // Checked last: the fake service has seen no request at all, so start-up does not depend on
    // the network.
    EXPECT_TRUE(fake.requests().empty());
}

// A locked keyring is told apart from an empty one, because a session may still be in it. The flag
// goes away with the next successful sign-in, even one that asks not to be remembered.
TEST_F(SignInFlow, AKeyringThatStaysLockedAtStartIsReportedUntilTheNextSignIn) {
    seed_envelope_account(KEY, PASSWORD);
    keyring->fail(SecretOperation::Get, SecretStoreFailure::Locked);
    restore_remembered_session(*state, auth().remembered);
    AuthStatus status = get_auth_status(*state);
    EXPECT_FALSE(status.authenticated);
    EXPECT_TRUE(status.keyring_locked);
    EXPECT_EQ(write_json(serialize_auth_status(status)),
              R"({"authenticated":false,"email":null,"master_key_ready":false,"service_workspace_ready":false,)"
              R"("keyring_locked":true})");

    keyring->clear_faults();
    ASSERT_TRUE(login(*state, auth(), EMAIL, PASSWORD, false));
    EXPECT_FALSE(get_auth_status(*state).keyring_locked);
}

// Compare the JSON here with the test above: the keyring_locked member is left out entirely when
// it does not apply, rather than written as false.
TEST_F(SignInFlow, AnyOtherKeyringFailureAtStartIsNotALockedKeyring) {
    keyring->fail(SecretOperation::Get, SecretStoreFailure::Failed);
    restore_remembered_session(*state, auth().remembered);
    EXPECT_FALSE(get_auth_status(*state).keyring_locked);
    EXPECT_EQ(write_json(serialize_auth_status(get_auth_status(*state))),
              R"({"authenticated":false,"email":null,"master_key_ready":false,"service_workspace_ready":false})");
}

// The sign-in asked to be remembered, but its vault never opened, so the earlier session is still
// the one in the keyring. Abandoning counts as a second change of generation and drops the pending
// step; the correct old password then has nothing to unlock.
TEST_F(SignInFlow, AbandoningALockedVaultSignsOutButKeepsTheRememberedSession) {
    seed_envelope_account(KEY, OLD_VAULT_PASSWORD);
    remember_other_sign_in();
    ASSERT_TRUE(login(*state, auth(), EMAIL, PASSWORD, true));
    ASSERT_TRUE(abandon_vault_unlock(*state, auth()));
    AuthStatus status = get_auth_status(*state);
    EXPECT_FALSE(status.authenticated);
    EXPECT_FALSE(status.email);
    EXPECT_EQ(generation(), 2u);
    EXPECT_TRUE(remembered().has_value());
    auto unlock = unlock_vault(*state, auth(), unlock_methods::VAULT_PASSWORD, OLD_VAULT_PASSWORD, PASSWORD);
    ASSERT_FALSE(unlock);
    EXPECT_EQ(unlock.error().message(), "No vault setup or unlock is pending");
}

// The vault is seeded under the old password and stays locked after the sign-in, which shows that
// account information needs the access token but not the master key.
TEST_F(SignInFlow, AccountInformationNeedsOnlyASignedInClient) {
    auto signed_out = get_account(*state);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().message(), "Not authenticated");

    seed_envelope_account(KEY, OLD_VAULT_PASSWORD);
    ASSERT_TRUE(login(*state, auth(), EMAIL, PASSWORD, false));
    auto account = get_account(*state);
    ASSERT_TRUE(account) << account.error().full_text();
    EXPECT_EQ((*account)["email"], EMAIL);
    for (const char* key : {"bucket", "usage", "ingress", "egress", "service_id"}) {
        EXPECT_TRUE(account->contains(key)) << key;
    }
}

} // namespace
} // namespace hoardline::signin_test
