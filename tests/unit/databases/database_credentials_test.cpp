/*
 * Checks how a database password is stored in a keyring, read back and deleted, and what happens
 * when its entry is missing, malformed or unreadable. An entry is named after the owner and the
 * profile, and its text starts with a version mark. Loading tries the current owner's entry first
 * and turns to the older owner's entry only when the first is known to be absent; it then copies
 * the password forward. The tests run on an in-memory keyring, once wrapped so that one read
 * fails.
 */
#include "databases/database_credentials.hpp"
#include "platform/keyring_memory.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

// The older key is this one without the part from `::` on, and loading for the longer owner finds
// entries stored under the shorter.
constexpr std::string_view OWNER = "ann@example.com::service:501";
constexpr std::string_view LEGACY = "ann@example.com";

// A keyring whose reads of one entry fail the way a locked or broken keyring does.
class FailingReads final : public SecretStore {
public:
    explicit FailingReads(SecretName failing) : failing_(std::move(failing)) {}
    SecretResult<std::optional<std::string>> get(const SecretName& name) override {
        // Returns an error and not an empty optional: the empty optional means that the entry does
        // not exist, which callers must be able to tell apart.
        if (name == failing_) {
            return std::unexpected(SecretStoreError{SecretStoreFailure::Failed, Error("Prompt dismissed")});
        }
        return inner.get(name);
    }
    SecretResult<> set(const SecretName& name, std::string_view secret) override { return inner.set(name, secret); }
    SecretResult<bool> remove(const SecretName& name) override { return inner.remove(name); }

    // Public so that a test can fill and inspect the keyring behind the failing read.
    MemorySecretStore inner;

private:
    SecretName failing_;
};

TEST(DatabaseCredentials, StoredAsVersionedTextUnderAnOpaqueName) {
    MemorySecretStore keyring;
    ASSERT_TRUE(store_database_password(&keyring, OWNER, "p1", ""));
    const SecretName name = database_credential_name(OWNER, "p1");
    EXPECT_EQ(name.service, "Hoardline Vault Database");
    EXPECT_EQ(name.account.size(), std::string("database-").size() + 64);
    // An empty password still leaves an entry, "v1:", so it loads as an empty string instead of
    // being reported as missing.
    EXPECT_EQ(keyring.get(name).value(), "v1:");
    EXPECT_EQ(load_database_credentials(&keyring, OWNER, "p1").value(), "");
    // Simply joining owner and profile would give "abc" for both pairs and let two profiles share
    // one password.
    EXPECT_NE(database_credential_name("ab", "c"), database_credential_name("a", "bc"));

    // Text without any version mark is refused just like an unknown version, not taken as a bare
    // password.
    for (std::string_view stored : {"v2:pw", "pw"}) {
        ASSERT_TRUE(keyring.set(name, stored));
        EXPECT_EQ(load_database_credentials(&keyring, OWNER, "p1").error().message(),
                  "Stored database credentials use an unsupported format");
    }
    // The version is right but the byte is not valid UTF-8, which gives a different message.
    ASSERT_TRUE(keyring.set(name, "v1:\xFF"));
    EXPECT_EQ(load_database_credentials(&keyring, OWNER, "p1").error().message(),
              "Stored database credentials are invalid");
}

TEST(DatabaseCredentials, OlderEntryIsCarriedOverOnlyWhenTheEntryIsMissing) {
    MemorySecretStore keyring;
    ASSERT_TRUE(store_database_password(&keyring, LEGACY, "p1", "old"));
    EXPECT_EQ(load_database_credentials(&keyring, OWNER, "p1").value(), "old");
    EXPECT_EQ(keyring.get(database_credential_name(OWNER, "p1")).value(), "v1:old");
    // The older entry is copied, not moved.
    EXPECT_EQ(keyring.get(database_credential_name(LEGACY, "p1")).value(), "v1:old");

    EXPECT_EQ(load_database_credentials(&keyring, LEGACY, "p2").error().message(),
              "Database credentials are missing; edit the connection and enter the password again");

    // Both entries must go: if the older one stayed, the next load would bring the deleted
    // password back.
    delete_database_credentials(&keyring, OWNER, "p1");
    EXPECT_EQ(keyring.get(database_credential_name(OWNER, "p1")).value(), std::nullopt);
    EXPECT_EQ(keyring.get(database_credential_name(LEGACY, "p1")).value(), std::nullopt);
    // Deleting again, with neither entry left, must do no harm.
    delete_database_credentials(&keyring, OWNER, "p1");
}

// A read that fails is not a missing entry: the older entry must not stand in for a password that exists.
TEST(DatabaseCredentials, FailedReadDoesNotFallBackToTheOlderEntry) {
    FailingReads keyring(database_credential_name(OWNER, "p1"));
    ASSERT_TRUE(store_database_password(&keyring.inner, LEGACY, "p1", "stale"));
    auto loaded = load_database_credentials(&keyring, OWNER, "p1");
    ASSERT_FALSE(loaded) << *loaded;
    // The user sees the same message as for a missing entry, while the full text keeps the
    // keyring's own reason.
    EXPECT_EQ(loaded.error().message(),
              "Database credentials are missing; edit the connection and enter the password again");
    EXPECT_NE(loaded.error().full_text().find("Prompt dismissed"), std::string::npos);
    // The stale password must not have been copied into the current entry either.
    EXPECT_EQ(keyring.inner.get(database_credential_name(OWNER, "p1")).value(), std::nullopt);
}

} // namespace
} // namespace hoardline
