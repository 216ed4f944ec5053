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

// The remembered session: one keyring item holding the e-mail, the tokens and the vault master key, so that
// a restart signs in without a network call. Never a file: the old plaintext "credentials.json" is deleted.
namespace hoardline {

inline constexpr std::string_view REMEMBERED_SESSION_SERVICE = "Hoardline Vault";
inline constexpr std::string_view REMEMBERED_SESSION_ACCOUNT = "remembered-session";
inline constexpr std::string_view LEGACY_CREDENTIALS_FILE = "credentials.json";

namespace remembered_session_texts {
inline constexpr std::string_view SAVE_FAILED = "Failed to save the remembered session securely";
} // namespace remembered_session_texts

// What a readable remembered session gives. Holds secrets: no printing helper.
struct RememberedSession {
    std::string email;
    std::string access_token;
    std::optional<std::string> refresh_token;
    VaultKey master_key;
    std::optional<std::string> key_id;
};

// Where remembered sessions go: the keyring and the data folder whose legacy file is deleted on sight. Set
// once at start-up (tests set their own); until then every keyring call is unavailable.
void use_remembered_session_keyring(std::shared_ptr<SecretStore> keyring, std::filesystem::path data_dir);

// The process-wide session storage lock. save and read take it as proof that their caller holds it.
class SessionStorageLock {
public:
    SessionStorageLock();

private:
    std::unique_lock<std::mutex> lock_;
};

// The record as this program writes it: the key as 64 lower-case hexadecimal digits with its identifier.
StoredSession stored_session(std::string email, std::string token, std::optional<std::string> refresh_token,
                             const VaultKey& master_key);

// Replaces the keyring item; the legacy file is deleted only after a successful save. Fails with the
// keyring's unavailable text or "Failed to save the remembered session securely".
Status save_remembered_session(const SessionStorageLock& held, const StoredSession& session);
// Never fails: an unreachable keyring, no item or a malformed or mismatched record all read as none.
std::optional<RememberedSession> read_remembered_session(const SessionStorageLock& held);

// These take the lock themselves.
std::optional<RememberedSession> load_remembered_session();
// Deletes the item and the legacy file; every error is ignored.
void forget_remembered_session();
// After a renewal: rewrites the tokens only when the stored access token is the old one.
Status update_remembered_session_tokens(std::string_view old_access_token, std::string_view new_access_token,
                                        const std::optional<std::string>& new_refresh_token);
// After a workspace switch or an organization connection: rewrites the record of the same account.
Status update_remembered_session(std::string_view email, std::string_view new_access_token, const VaultKey& master_key);

// Deletes "credentials.json" from the data folder, ignoring every error.
void delete_legacy_credentials_file();

} // namespace hoardline
