/*
 * Checks how a signed-in session is kept in the system keyring between launches, using a keyring
 * in memory and a temporary folder. Tests go through the public calls to save, load, update and
 * forget, and look at the stored item directly to see what was really written. Faults can be
 * injected into the keyring to show which calls report an outage and which stay quiet. Saving and
 * forgetting also clear away an older credentials file.
 */
#include "auth/remembered_session.hpp"
#include "auth/vault_crypto_envelope.hpp"
#include "auth/vault_crypto_primitives.hpp"
#include "platform/keyring_memory.hpp"
#include "support/testing/temp_folder.hpp"
#include "unit/auth/vault_test_keys.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace hoardline {
namespace {

using test_support::ascii_upper;
using test_support::counting_key;

// Has to name the same entry that saving uses, or the direct reads and writes below would miss it.
const SecretName SESSION_ENTRY{"Hoardline Vault", "remembered-session"};

class RememberedSessionTest : public testing::Test {
protected:
    // Saving demands proof that the storage lock is held; the lock is released when this helper
    // returns.
    Status save(const StoredSession& session) {
        const SessionStorageLock held(storage);
        return save_remembered_session(held, session);
    }
    // Bypasses the saving call, so that a record with a malformed key or a foreign identifier can
    // be planted.
    void store_raw(const StoredSession& session) {
        ASSERT_TRUE(keyring->set(SESSION_ENTRY, serialize_stored_session(session)).has_value());
    }
    // Reads the item without the checks that loading applies. The outer test covers a failed
    // keyring call and the inner one a missing entry; both give nothing, as does a record that
    // cannot be parsed.
    std::optional<StoredSession> raw() {
        auto secret = keyring->get(SESSION_ENTRY);
        if (!secret || !*secret) {
            return std::nullopt;
        }
        auto record = deserialize_stored_session(**secret);
        return record ? std::optional(*record) : std::nullopt;
    }
    void write_legacy_file() { std::ofstream(folder.path() / LEGACY_CREDENTIALS_FILE) << R"({"token":"t"})"; }
    bool legacy_file_exists() const { return std::filesystem::exists(folder.path() / LEGACY_CREDENTIALS_FILE); }

    test_support::TempFolder folder;
    // Shared with the storage below, so faults set here are met by the calls under test. It and
    // the folder must be declared before the storage, which is built from them.
    std::shared_ptr<MemorySecretStore> keyring = std::make_shared<MemorySecretStore>();
    SessionStorage storage{keyring, folder.path()};
    // Declared before the session, whose initialiser uses it.
    const VaultKey key = counting_key(1);
    const StoredSession session = stored_session("Ann@Example.com", "access-1", "refresh-1", key);
};

struct RecordCase {
    std::string name;
    std::string master_key;
    std::optional<std::string> key_id;
    bool loads;
};

class StoredRecord : public RememberedSessionTest, public testing::WithParamInterface<RecordCase> {};

// Starts from a good record and replaces just the key text and its identifier, so a refusal can
// come from nothing else.
TEST_P(StoredRecord, LoadsOnlyAWellFormedKeyMatchingItsIdentifier) {
    StoredSession record = session;
    record.master_key = GetParam().master_key;
    record.key_id = GetParam().key_id;
    store_raw(record);
    std::optional<RememberedSession> loaded = load_remembered_session(storage);
    ASSERT_EQ(loaded.has_value(), GetParam().loads);
    if (loaded) {
        EXPECT_TRUE(loaded->master_key == key);
        EXPECT_EQ(loaded->email, "Ann@Example.com");
    }
    EXPECT_TRUE(raw().has_value()) << "an unreadable record is left in place";
}

const std::string HEX = lower_hex(counting_key(1).bytes());

// The identifier is optional, but when present it must belong to the key. The three malformed keys
// carry no identifier, so their form alone must stop them: 63 digits, 66 digits (33 bytes), and a
// g in place of the first digit.
INSTANTIATE_TEST_SUITE_P(Records, StoredRecord,
                         testing::Values(RecordCase{"MatchingKeyId", HEX, vault_key_id(counting_key(1)), true},
                                         RecordCase{"NoKeyId", HEX, std::nullopt, true},
                                         RecordCase{"UpperCaseDigits", ascii_upper(HEX), vault_key_id(counting_key(1)),
                                                    true},
                                         RecordCase{"OtherKeysId", HEX, vault_key_id(counting_key(2)), false},
                                         RecordCase{"SixtyThreeDigits", HEX.substr(1), std::nullopt, false},
                                         RecordCase{"SixtySixDigits", HEX + "00", std::nullopt, false},
                                         RecordCase{"NonHexDigit", "g" + HEX.substr(1), std::nullopt, false}),
                         [](const auto& info) { return info.param.name; });

// The old access token decides whether the stored session is the renewed one. A token that does
// not match is a success that writes nothing. On a match, a missing refresh token clears the
// stored one instead of keeping it.
TEST_F(RememberedSessionTest, RenewalRewritesOnlyTheSessionItRenewed) {
    ASSERT_TRUE(save(session));

    ASSERT_TRUE(update_remembered_session_tokens(storage, "someone-else", "access-x", "refresh-x"));
    EXPECT_EQ(raw(), session);

    ASSERT_TRUE(update_remembered_session_tokens(storage, "access-1", "access-2", std::nullopt));
    StoredSession expected = session;
    expected.token = "access-2";
    expected.refresh_token = std::nullopt;
    EXPECT_EQ(raw(), expected);
}

// Here the e-mail decides, compared without regard to case or surrounding spaces. The spelling
// passed in replaces the stored one, the key and access token change, and refresh-1 is kept
// because this call has no refresh token to offer.
TEST_F(RememberedSessionTest, AccountUpdateMatchesTheEmailLooselyAndStoresItAsGiven) {
    ASSERT_TRUE(save(session));
    const VaultKey other = counting_key(9);

    ASSERT_TRUE(update_remembered_session(storage, "bob@example.com", "access-b", other));
    EXPECT_EQ(raw(), session);

    ASSERT_TRUE(update_remembered_session(storage, "  ann@EXAMPLE.com ", "access-3", other));
    EXPECT_EQ(raw(), stored_session("  ann@EXAMPLE.com ", "access-3", "refresh-1", other));
}

TEST_F(RememberedSessionTest, SaveAndForgetDeleteTheLegacyFile) {
    write_legacy_file();
    ASSERT_TRUE(save(session));
    EXPECT_FALSE(legacy_file_exists());

    EXPECT_TRUE(forget_remembered_session(storage));
    EXPECT_FALSE(raw().has_value());
    // Written again because the first removal has already taken the file; this time there is no
    // keyring item to go with it.
    write_legacy_file();
    EXPECT_TRUE(forget_remembered_session(storage)) << "nothing to forget is no failure";
    EXPECT_FALSE(legacy_file_exists()) << "forgetting nothing still removes the file";
}

struct OutageCase {
    std::string name;
    SecretStoreFailure kind;
    // The message expected from a failed save; a failed removal has one text for both kinds.
    std::string text;
};

class KeyringOutage : public RememberedSessionTest, public testing::WithParamInterface<OutageCase> {};

// The older file goes only after the keyring has accepted the session. Reads are left working, so
// the final check shows that nothing was stored.
TEST_P(KeyringOutage, SaveFailsWithItsTextAndLeavesTheLegacyFile) {
    write_legacy_file();
    keyring->fail(SecretOperation::Set, GetParam().kind);
    Status saved = save(session);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), GetParam().text);
    EXPECT_TRUE(legacy_file_exists());
    EXPECT_FALSE(raw().has_value());
}

// The session is saved before the faults are set. Loading treats an unreadable keyring as nothing
// remembered, and a token update still returns success, but forgetting must report failure because
// the secret may remain.
TEST_P(KeyringOutage, ReadingIsQuietButAFailedRemovalIsReported) {
    ASSERT_TRUE(save(session));
    keyring->fail(SecretOperation::Get, GetParam().kind);
    keyring->fail(SecretOperation::Remove, GetParam().kind);
    EXPECT_FALSE(load_remembered_session(storage).has_value());
    Status forgotten = forget_remembered_session(storage);
    ASSERT_FALSE(forgotten);
    EXPECT_EQ(forgotten.error().message(), "Failed to remove the remembered session from the system keyring");
    EXPECT_TRUE(update_remembered_session_tokens(storage, "access-1", "access-2", "r"));
    // The direct read below goes through the same keyring and would come back empty while the
    // fault is set.
    keyring->clear_faults();
    EXPECT_TRUE(raw().has_value()) << "the refused removal left the item";
}

INSTANTIATE_TEST_SUITE_P(Outages, KeyringOutage,
                         testing::Values(OutageCase{"Unavailable", SecretStoreFailure::Unavailable,
                                                    "The system keyring is unavailable"},
                                         OutageCase{"Refused", SecretStoreFailure::Failed,
                                                    "Failed to save the remembered session securely"}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace hoardline
