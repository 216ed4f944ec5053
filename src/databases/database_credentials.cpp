/*
 * Keeps database passwords in the system keyring, each under a name hashed from owner key and
 * profile id. Storing, loading and deleting all rebuild that name, so they find the same entry
 * only when given the same two values. Loading falls back to the name made from the shorter, older
 * owner key and copies what it finds to the current name; deleting clears both. The stored text
 * carries a version prefix, which is added on storing and required and removed on loading.
 */
#include "databases/database_credentials.hpp"

#include "auth/vault_crypto_primitives.hpp"
#include "common/text.hpp"

#include <span>

namespace hoardline {
namespace {

// Marks the format of the stored text; loading refuses an entry that does not start with it.
constexpr std::string_view SECRET_PREFIX = "v1:";
constexpr std::string_view SERVICE_SCOPE_MARK = "::service:";
constexpr std::string_view KEYCHAIN_UNAVAILABLE = texts::KEYRING_UNAVAILABLE;

// Cuts the key at the mark: "ann::service:x" gives "ann". A key without the mark comes back whole,
// and callers take that equality to mean there is no older form.
std::string legacy_owner_key(std::string_view owner_key) {
    return std::string(owner_key.substr(0, owner_key.find(SERVICE_SCOPE_MARK)));
}

// The secret of an entry: none when there is no such entry, an error when the keyring could not tell.
Result<std::optional<std::string>> read_secret(SecretStore* keyring, const SecretName& name) {
    // A missing keyring is an error, not an absent entry, so loading stops there and does not go
    // on to the older name.
    if (keyring == nullptr) {
        return fail(std::string(KEYCHAIN_UNAVAILABLE));
    }
    auto secret = keyring->get(name);
    if (!secret) {
        return fail(std::move(secret.error().error));
    }
    return std::move(*secret);
}

} // namespace

// The zero byte keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would share
// one entry. Any change to this recipe leaves passwords already stored out of reach.
SecretName database_credential_name(std::string_view owner_key, std::string_view profile_id) {
    const std::uint8_t zero = 0;
    auto digest = sha256({text_bytes(owner_key), std::span(&zero, 1), text_bytes(profile_id)});
    return SecretName{std::string(DATABASE_CREDENTIAL_SERVICE), "database-" + lower_hex(digest)};
}

Status store_database_password(SecretStore* keyring, std::string_view owner_key, std::string_view profile_id,
                               std::string_view password) {
    if (keyring == nullptr) {
        return fail(Error(std::string(KEYCHAIN_UNAVAILABLE))
                        .context("Could not protect the database password with the system keyring"));
    }
    std::string secret = std::string(SECRET_PREFIX) + std::string(password);
    if (auto stored = keyring->set(database_credential_name(owner_key, profile_id), secret); !stored) {
        return fail(
            std::move(stored.error().error).context("Could not protect the database password with the system keyring"));
    }
    return {};
}

// The outer result tells whether the keyring could be read, the optional inside it whether the
// entry exists. Only a clean "no such entry" leads to the older name.
Result<std::string> load_database_credentials(SecretStore* keyring, std::string_view owner_key,
                                              std::string_view profile_id) {
    const SecretName current = database_credential_name(owner_key, profile_id);
    auto secret = read_secret(keyring, current);
    if (!secret) {
        return fail(std::move(secret.error()).context(std::string(CREDENTIALS_MISSING)));
    }
    if (!*secret) {
        const std::string legacy = legacy_owner_key(owner_key);
        if (legacy == owner_key) {
            return fail(std::string(CREDENTIALS_MISSING));
        }
        auto old = read_secret(keyring, database_credential_name(legacy, profile_id));
        if (!old) {
            return fail(std::move(old.error()).context(std::string(CREDENTIALS_MISSING)));
        }
        if (!*old) {
            return fail(std::string(CREDENTIALS_MISSING));
        }
        // If the copy cannot be written, loading fails even though the older password was read. A
        // successful copy leaves the older entry in place.
        if (auto copied = keyring->set(current, **old); !copied) {
            return fail(std::move(copied.error().error)
                            .context("Could not migrate database credentials into the selected workspace"));
        }
        // From here on a migrated secret goes through the same checks as one found under the
        // current name.
        secret = std::move(old);
    }
    const std::string& text = **secret;
    if (!is_valid_utf8(text)) {
        return fail("Stored database credentials are invalid");
    }
    if (!text.starts_with(SECRET_PREFIX)) {
        return fail("Stored database credentials use an unsupported format");
    }
    return text.substr(SECRET_PREFIX.size());
}

void delete_database_credentials(SecretStore* keyring, std::string_view owner_key, std::string_view profile_id) {
    if (keyring == nullptr) {
        return;
    }
    static_cast<void>(keyring->remove(database_credential_name(owner_key, profile_id)));
    // The older entry has to go too, or the next load would copy it back under the current name.
    const std::string legacy = legacy_owner_key(owner_key);
    if (legacy != owner_key) {
        static_cast<void>(keyring->remove(database_credential_name(legacy, profile_id)));
    }
}

Result<std::string> database_owner_key(AppStateWrapper& state) {
    // The lock is held until the function returns, so the state cannot change while the owner key
    // is read.
    auto locked = state.lock();
    auto owner = state_owner_key(*locked);
    if (!owner) {
        return fail("Sign in before managing database backups");
    }
    return std::move(*owner);
}

} // namespace hoardline
