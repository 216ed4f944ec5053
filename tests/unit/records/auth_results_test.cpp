/*
 * Fixes the exact JSON text written for login results, the sign-in status, logout preparation and
 * logout results. Each test builds a record, serialises it, passes the value through write_json
 * and compares whole strings, so a renamed key, a changed order or a null in place of an omitted
 * key fails. The records do not treat absent values alike: login and logout results leave optional
 * keys out, while the sign-in status writes null for its email.
 */
#include "common/json_writer.hpp"
#include "record_cases.hpp"
#include "records/auth_results.hpp"

namespace hoardline {
namespace {

using record_cases::CaseName;
using record_cases::WriteCase;

// Used in both the record and the expected text below, so the two agree on the key by
// construction.
const std::string KEY(43, 'K');

using LoginResultWrite = testing::TestWithParam<WriteCase<LoginResult>>;

// The comparison covers the whole text, so a key that should have been left out is caught as
// surely as a wrong value.
TEST_P(LoginResultWrite, WritesExactText) {
    EXPECT_EQ(write_json(serialize_login_result(GetParam().record)), GetParam().text);
}

// Fills in the success flag and the email that the cases share, leaving what varies between vault
// states as arguments.
LoginResult result(VaultState state, std::optional<std::string> key, bool offline, bool legacy,
                   std::optional<std::string_view> message) {
    // The message is converted by hand because std::string is built from a string_view only
    // explicitly, so an optional view does not turn into an optional string by itself.
    return LoginResult{true,
                       "a@b.c",
                       state,
                       std::move(key),
                       offline,
                       legacy,
                       message ? std::optional<std::string>(*message) : std::nullopt};
}

// Five keys are written in each case; vaultRecoveryKey and message join them only when set, which
// gives six keys for the legacy-ready and locked cases and seven for the last. Both locked cases
// write "locked" as the state, so legacyVault and the message tell them apart. The messages are
// spelled out here in full, not taken from login_messages, so editing a constant there fails the
// matching case.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginResultWrite,
    testing::Values(
        WriteCase<LoginResult>{
            "ReadyHasFiveKeys", result(VaultState::Ready, std::nullopt, true, false, std::nullopt),
            R"({"success":true,"email":"a@b.c","vaultState":"ready","hasOfflineRecovery":true,"legacyVault":false})"},
        WriteCase<LoginResult>{
            "ReadyLegacy", result(VaultState::ReadyLegacy, std::nullopt, false, true, login_messages::READY_LEGACY),
            R"({"success":true,"email":"a@b.c","vaultState":"ready_legacy","hasOfflineRecovery":false,)"
            R"("legacyVault":true,"message":"Legacy vault unlocked with its previous password. Account recovery did )"
            R"(not change its encryption. This pre-envelope vault still requires that previous vault password on a )"
            R"(new device."})"},
        WriteCase<LoginResult>{
            "Locked", result(VaultState::Locked, std::nullopt, true, false, login_messages::LOCKED),
            R"({"success":true,"email":"a@b.c","vaultState":"locked","hasOfflineRecovery":true,"legacyVault":false,)"
            R"("message":"Account recovered, vault locked. Use the previous vault password or your offline vault )"
            R"(recovery key. Account recovery codes cannot decrypt backups."})"},
        WriteCase<LoginResult>{
            "LockedLegacy", result(VaultState::Locked, std::nullopt, false, true, login_messages::LOCKED_LEGACY),
            R"({"success":true,"email":"a@b.c","vaultState":"locked","hasOfflineRecovery":false,"legacyVault":true,)"
            R"("message":"Account recovered, legacy vault locked. This vault predates offline recovery keys, so only )"
            R"(its previous vault password can decrypt it. Resetting account access did not change or erase its )"
            R"(ciphertext."})"},
        WriteCase<LoginResult>{
            "RecoveryKeyAckRequiredHasAllSeven",
            result(VaultState::RecoveryKeyAckRequired, KEY, true, true, login_messages::SAVE_RECOVERY_KEY),
            R"({"success":true,"email":"a@b.c","vaultState":"recovery_key_ack_required","vaultRecoveryKey":")" + KEY +
                R"(","hasOfflineRecovery":true,"legacyVault":true,"message":"Save this 256-bit vault recovery key. )"
                R"(It is shown once and is separate from account recovery codes."})"}),
    CaseName{});

using AuthStatusWrite = testing::TestWithParam<WriteCase<AuthStatus>>;

// The keys of this record are in snake_case, unlike the camelCase of the login result.
TEST_P(AuthStatusWrite, WritesExactText) {
    EXPECT_EQ(write_json(serialize_auth_status(GetParam().record)), GetParam().text);
}

// A default record means nobody is signed in: all three flags are false and email is present as
// null. The second case sets the two readiness flags differently, so swapping them would show.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthStatusWrite,
    testing::Values(WriteCase<AuthStatus>{"NobodySignedIn", AuthStatus{},
                                          R"({"authenticated":false,"email":null,"master_key_ready":false,)"
                                          R"("service_workspace_ready":false})"},
                    WriteCase<AuthStatus>{"SignedInVaultLocked", AuthStatus{true, "a@b.c", false, true},
                                          R"({"authenticated":true,"email":"a@b.c","master_key_ready":false,)"
                                          R"("service_workspace_ready":true})"}),
    CaseName{});

using LogoutPreparationWrite = testing::TestWithParam<WriteCase<LogoutPreparation>>;

TEST_P(LogoutPreparationWrite, WritesExactText) {
    EXPECT_EQ(write_json(serialize_logout_preparation(GetParam().record)), GetParam().text);
}

// Spliced into the records and the expected texts alike; the writer has to pass it through
// unchanged.
const std::string TOKEN = "0b5e8f3c-2d7a-4c1e-9f60-3a8b2c4d5e6f";

// Backups are given out of order and must be written sorted by name, then by id. Both "Photos"
// entries therefore come out as op-1, op-2, and op-9 leads because "Documents" sorts first. The
// comparison is case-sensitive: "photos" follows "Photos", as lower-case letters have higher
// character codes. With nothing running the key stays, holding an empty array.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogoutPreparationWrite,
    testing::Values(WriteCase<LogoutPreparation>{"NothingRunning", LogoutPreparation{TOKEN, {}},
                                                 R"({"token":")" + TOKEN + R"(","activeBackups":[]})"},
                    WriteCase<LogoutPreparation>{
                        "OrderedByNameThenId",
                        LogoutPreparation{
                            TOKEN, {{"op-2", "Photos"}, {"op-9", "Documents"}, {"op-1", "Photos"}, {"op-3", "photos"}}},
                        R"({"token":")" + TOKEN +
                            R"(","activeBackups":[{"id":"op-9","name":"Documents"},{"id":"op-1","name":"Photos"},)"
                            R"({"id":"op-2","name":"Photos"},{"id":"op-3","name":"photos"}]})"}),
    CaseName{});

TEST(LogoutResultWrite, WritesTheCount) {
    // A count of zero is still written, while the unset warning leaves no key behind.
    EXPECT_EQ(write_json(logout_result_to_json(LogoutResult{})), R"({"cancelledBackups":0})");
    // The largest 64-bit unsigned value must appear digit for digit; going through a double would
    // round it to 18446744073709551616.
    EXPECT_EQ(write_json(logout_result_to_json(LogoutResult{18446744073709551615U})),
              R"({"cancelledBackups":18446744073709551615})");
    // The warning is added beside the count and does not replace it, so a caller gets both.
    EXPECT_EQ(write_json(logout_result_to_json(LogoutResult{2, "Keyring refused"})),
              R"({"cancelledBackups":2,"rememberedSessionWarning":"Keyring refused"})");
}

} // namespace
} // namespace hoardline
