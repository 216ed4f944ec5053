/*
 * Keeps one remembered session as a serialized record in the keyring and turns it back into a
 * checked key and tokens. Callers that read and then rewrite the item hold one SessionStorageLock
 * across both steps, so no other writer using that storage gets in between. Reading treats each
 * failure as having no session, while saving and forgetting report theirs. Key text and serialized
 * records are wiped as soon as they have been used.
 */
#include "auth/remembered_session.hpp"

#include "auth/vault_crypto_envelope.hpp"
#include "auth/vault_crypto_primitives.hpp"
#include "common/secret_memory.hpp"
#include "common/text.hpp"

#include <system_error>
#include <utility>

namespace hoardline {
namespace {

const SecretName& remembered_session_name() {
    static const SecretName name{std::string(REMEMBERED_SESSION_SERVICE), std::string(REMEMBERED_SESSION_ACCOUNT)};
    return name;
}

SecretStoreError unavailable_keyring() {
    return {SecretStoreFailure::Unavailable, Error(std::string(texts::KEYRING_UNAVAILABLE))};
}

// An empty folder must return early: joined with the file name it would give a relative path, and
// the delete would hit the current directory.
void delete_legacy_file(const std::filesystem::path& data_dir) {
    if (data_dir.empty()) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(data_dir / LEGACY_CREDENTIALS_FILE, ignored);
}

// Accepts a record only if its key text is valid hexadecimal of the right length and, when an
// identifier is stored, that identifier matches the key. A record without one is still accepted,
// and its key_id stays empty.
std::optional<RememberedSession> checked_session(StoredSession record) {
    Result<SecretBytes> bytes = decode_hex(record.master_key);
    // Wiped before the result is checked, so the failing path leaves no key text behind either.
    wipe_string(record.master_key);
    if (!bytes) {
        return std::nullopt;
    }
    std::optional<VaultKey> key = VaultKey::from_bytes(bytes->bytes());
    if (!key || (record.key_id && *record.key_id != vault_key_id(*key))) {
        return std::nullopt;
    }
    return RememberedSession{.email = std::move(record.email),
                             .access_token = std::move(record.token),
                             .refresh_token = std::move(record.refresh_token),
                             .master_key = *key,
                             .key_id = std::move(record.key_id)};
}

} // namespace

StoredSession stored_session(std::string email, std::string token, std::optional<std::string> refresh_token,
                             const VaultKey& master_key) {
    return StoredSession{.email = std::move(email),
                         .token = std::move(token),
                         .refresh_token = std::move(refresh_token),
                         .master_key = lower_hex(master_key.bytes()),
                         .key_id = vault_key_id(master_key)};
}

// Takes the record by value so that it can wipe its own copy of the key text. A caller that still
// needs the record must keep another.
Status save_remembered_session(const SessionStorageLock& held, StoredSession session) {
    const SessionStorage& place = held.storage();
    std::string text = serialize_stored_session(session);
    wipe_string(session.master_key);
    // A missing keyring becomes the same Unavailable error a real one can report, so both take the
    // branch below that returns the error without the "Failed to save" context.
    SecretResult<> stored = place.keyring() != nullptr ? place.keyring()->set(remembered_session_name(), text)
                                                       : std::unexpected(unavailable_keyring());
    wipe_string(text);
    if (!stored) {
        if (stored.error().kind == SecretStoreFailure::Unavailable) {
            return fail(std::move(stored.error().error));
        }
        return fail(std::move(stored.error().error).context(std::string(remembered_session_texts::SAVE_FAILED)));
    }
    // Reached only after the keyring accepted the item; an earlier return leaves the old file
    // alone.
    delete_legacy_file(place.data_dir());
    return {};
}

std::optional<RememberedSession> read_remembered_session(const SessionStorageLock& held, bool* keyring_locked) {
    const SessionStorage& place = held.storage();
    if (place.keyring() == nullptr) {
        return std::nullopt;
    }
    SecretResult<std::optional<std::string>> secret = place.keyring()->get(remembered_session_name());
    // Written only when the read fails, so a caller must set its flag to false beforehand.
    // Failures other than Locked set it to false.
    if (!secret && keyring_locked != nullptr) {
        *keyring_locked = secret.error().kind == SecretStoreFailure::Locked;
    }
    // Two levels: the outer result is the keyring call, the inner optional is whether an item
    // exists.
    if (!secret || !*secret) {
        return std::nullopt;
    }
    Result<StoredSession> record = deserialize_stored_session(**secret);
    wipe_string(**secret);
    if (!record) {
        return std::nullopt;
    }
    return checked_session(std::move(*record));
}

std::optional<RememberedSession> load_remembered_session(SessionStorage& storage, bool* keyring_locked) {
    const SessionStorageLock held(storage);
    return read_remembered_session(held, keyring_locked);
}

Status forget_remembered_session(SessionStorage& storage) {
    const SessionStorageLock held(storage);
    // Comes before the keyring steps, so the file goes even when there is no keyring or the
    // removal fails.
    delete_legacy_file(storage.data_dir());
    if (storage.keyring() == nullptr) {
        return {};
    }
    SecretResult<bool> removed = storage.keyring()->remove(remembered_session_name());
    if (!removed) {
        return fail(std::move(removed.error().error).context(std::string(remembered_session_texts::REMOVE_FAILED)));
    }
    return {};
}

Status update_remembered_session_tokens(SessionStorage& storage, std::string_view old_access_token,
                                        std::string_view new_access_token,
                                        const std::optional<std::string>& new_refresh_token) {
    const SessionStorageLock held(storage);
    // Uses the variant that takes the held lock. load_remembered_session would lock the same
    // non-recursive mutex a second time on this thread.
    std::optional<RememberedSession> session = read_remembered_session(held);
    if (!session || session->access_token != old_access_token) {
        // Nothing remembered, or it belongs to another sign-in.
        return {};
    }
    // The key and its identifier are carried over as read, so a record without an identifier stays
    // without one. The refresh token is replaced even by none.
    StoredSession record{.email = std::move(session->email),
                         .token = std::string(new_access_token),
                         .refresh_token = new_refresh_token,
                         .master_key = lower_hex(session->master_key.bytes()),
                         .key_id = std::move(session->key_id)};
    return save_remembered_session(held, std::move(record));
}

Status update_remembered_session(SessionStorage& storage, std::string_view email, std::string_view new_access_token,
                                 const VaultKey& master_key) {
    const SessionStorageLock held(storage);
    std::optional<RememberedSession> session = read_remembered_session(held);
    if (!session || ascii_lowercase(trim_unicode(session->email)) != ascii_lowercase(trim_unicode(email))) {
        return {};
    }
    // Keeps the stored refresh token, while the e-mail, access token, key and key identifier come
    // from the new values.
    return save_remembered_session(held, stored_session(std::string(email), std::string(new_access_token),
                                                        std::move(session->refresh_token), master_key));
}

void delete_legacy_credentials_file(const SessionStorage& storage) {
    delete_legacy_file(storage.data_dir());
}

} // namespace hoardline
