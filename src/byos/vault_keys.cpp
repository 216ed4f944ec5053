/*
 * Keeps a bucket vault's key pair in the system keyring, one entry for each owner and vault.
 * Saving, reading and removing build the entry's name through the same function, so they meet at
 * the same entry. Each takes a keyring pointer that may be null and turns that into an ordinary
 * error.
 */
#include "byos/vault_keys.hpp"

#include "auth/vault_crypto_primitives.hpp"
#include "common/text.hpp"

namespace hoardline {
namespace {

// 24 hex digits cover the first 12 of the digest's 32 bytes. With another length the names change,
// and pairs saved earlier would no longer be found.
constexpr std::size_t OWNER_DIGITS = 24;

// The span borrows the text's memory, so the text has to outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Status keyring_missing() {
    return fail(std::string(texts::KEYRING_UNAVAILABLE));
}

} // namespace

SecretName byos_credential_entry(std::string_view owner, std::string_view vault_id) {
    auto digest = sha256({bytes_of(owner)});
    return SecretName{std::string(BYOS_KEYRING_SERVICE),
                      lower_hex(digest).substr(0, OWNER_DIGITS) + "-" + std::string(vault_id)};
}

Status save_vault_credentials(SecretStore* keyring, std::string_view owner, std::string_view vault_id,
                              const VaultCredentials& credentials) {
    if (keyring == nullptr) {
        return keyring_missing();
    }
    auto stored = keyring->set(byos_credential_entry(owner, vault_id), serialize_vault_credentials(credentials));
    if (!stored) {
        // An unavailable keyring gives the same text as a null one; other failures carry the
        // keyring's own message.
        if (stored.error().kind == SecretStoreFailure::Unavailable) {
            return keyring_missing();
        }
        return failf("Could not securely save storage credentials: {}", stored.error().error.message());
    }
    return {};
}

Result<VaultCredentials> read_vault_credentials(SecretStore* keyring, std::string_view owner,
                                                std::string_view vault_id) {
    if (keyring == nullptr) {
        return fail(std::string(texts::KEYRING_UNAVAILABLE));
    }
    auto secret = keyring->get(byos_credential_entry(owner, vault_id));
    // A failed lookup and an absent entry both end in the advice to reconnect. An entry that is
    // there but can't be parsed gets its own text below.
    if (!secret || !*secret) {
        return fail("Storage credentials are missing on this PC. Reconnect the destination");
    }
    auto credentials = deserialize_vault_credentials(**secret);
    if (!credentials) {
        return fail(std::move(credentials.error())
                        .context("Stored storage credentials are unreadable; reconnect the destination"));
    }
    return credentials;
}

Status remove_vault_credentials(SecretStore* keyring, std::string_view owner, std::string_view vault_id) {
    if (keyring == nullptr) {
        return keyring_missing();
    }
    auto removed = keyring->remove(byos_credential_entry(owner, vault_id));
    if (!removed) {
        if (removed.error().kind == SecretStoreFailure::Unavailable) {
            return keyring_missing();
        }
        return failf("Could not remove local storage credentials: {}", removed.error().error.message());
    }
    return {};
}

} // namespace hoardline
