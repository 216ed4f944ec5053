#pragma once

#include "auth/vault_crypto_secrets.hpp"
#include "common/error.hpp"
#include "platform/keyring.hpp"
#include "records/session_records.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The remembered session: one keyring item holding the e-mail, the tokens and the vault master key, so that
// a restart signs in without a network call. Never a file: the old plaintext "credentials.json" is deleted.
namespace hoardline {

inline constexpr std::string_view REMEMBERED_SESSION_SERVICE = "Hoardline Vault";
inline constexpr std::string_view REMEMBERED_SESSION_ACCOUNT = "remembered-session";
inline constexpr std::string_view LEGACY_CREDENTIALS_FILE = "credentials.json";

namespace remembered_session_texts {
inline constexpr std::string_view SAVE_FAILED = "Failed to save the remembered session securely";
inline constexpr std::string_view REMOVE_FAILED = "Failed to remove the remembered session from the system keyring";
} // namespace remembered_session_texts

// What a readable remembered session gives. Holds secrets: no printing helper.
struct RememberedSession {
    std::string email;
    std::string access_token;
    std::optional<std::string> refresh_token;
    VaultKey master_key;
    std::optional<std::string> key_id;
};

// Where an engine's remembered sessions go: the keyring and the data folder whose legacy file is deleted on
// sight, fixed when it is built (tests give their own). Without a keyring every keyring call is unavailable.
class SessionStorage {
public:
    explicit SessionStorage(std::shared_ptr<SecretStore> keyring = nullptr, std::filesystem::path data_dir = {})
        : keyring_(std::move(keyring)), data_dir_(std::move(data_dir)) {}
    SessionStorage(const SessionStorage&) = delete;
    SessionStorage& operator=(const SessionStorage&) = delete;

    // Null without a keyring.
    SecretStore* keyring() const noexcept { return keyring_.get(); }
    // Empty when there is no data folder.
    const std::filesystem::path& data_dir() const noexcept { return data_dir_; }

private:
    friend class SessionStorageLock;
    std::mutex mutex_;
    const std::shared_ptr<SecretStore> keyring_;
    const std::filesystem::path data_dir_;
};

// The storage's lock, held across every read-modify-write of the keyring item. save and read take it as proof
// that their caller holds it, and reach the storage through it.
class SessionStorageLock {
public:
    explicit SessionStorageLock(SessionStorage& storage) : storage_(storage), lock_(storage.mutex_) {}

    SessionStorage& storage() const noexcept { return storage_; }

private:
    SessionStorage& storage_;
    std::unique_lock<std::mutex> lock_;
};

// The record as this program writes it: the key as 64 lower-case hexadecimal digits with its identifier.
StoredSession stored_session(std::string email, std::string token, std::optional<std::string> refresh_token,
                             const VaultKey& master_key);

// Replaces the keyring item; the legacy file is deleted only after a successful save. Fails with the
// keyring's unavailable text or "Failed to save the remembered session securely". The record's key text is
// wiped once written.
Status save_remembered_session(const SessionStorageLock& held, StoredSession session);
// Never fails: an unreachable keyring, no item or a malformed or mismatched record all read as none.
// keyring_locked, when given, is set when the item is there but its keyring stayed locked.
std::optional<RememberedSession> read_remembered_session(const SessionStorageLock& held,
                                                         bool* keyring_locked = nullptr);

// These take the lock themselves.
std::optional<RememberedSession> load_remembered_session(SessionStorage& storage, bool* keyring_locked = nullptr);
// Deletes the item and the legacy file. Fails with "Failed to remove the remembered session from the system
// keyring" when the keyring could not confirm the item is gone; the legacy file's errors are ignored.
Status forget_remembered_session(SessionStorage& storage);
// After a renewal: rewrites the tokens only when the stored access token is the old one.
Status update_remembered_session_tokens(SessionStorage& storage, std::string_view old_access_token,
                                        std::string_view new_access_token,
                                        const std::optional<std::string>& new_refresh_token);
// After a workspace switch or an organization connection: rewrites the record of the same account.
Status update_remembered_session(SessionStorage& storage, std::string_view email, std::string_view new_access_token,
                                 const VaultKey& master_key);

// Deletes "credentials.json" from the data folder, ignoring every error.
void delete_legacy_credentials_file(const SessionStorage& storage);

} // namespace hoardline
