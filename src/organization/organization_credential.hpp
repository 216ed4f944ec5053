#pragma once

#include "common/error.hpp"
#include "platform/keyring.hpp"
#include "records/organization_installation.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The connected organization installation with its device credential: one keyring item, read and changed only
// under its lock. The device credential is the heartbeat's bearer secret: never logged, never in the store.
namespace hoardline {

inline constexpr std::string_view ORGANIZATION_CREDENTIAL_SERVICE = "Hoardline Vault";
inline constexpr std::string_view ORGANIZATION_CREDENTIAL_ACCOUNT = "organization-installation";

namespace organization_texts {
inline constexpr std::string_view READ_FAILED = "Failed to read the organization device credential";
inline constexpr std::string_view SAVE_FAILED = "Failed to save the organization device credential securely";
inline constexpr std::string_view REMOVE_FAILED = "Failed to remove the disabled organization device credential";
} // namespace organization_texts

// The keyring the item lives in (none: every call is unavailable) and the one lock around it (the
// `organization_credential_lock` of every read-modify-write and of every read made for a decision).
class OrganizationCredentials {
public:
    explicit OrganizationCredentials(std::shared_ptr<SecretStore> keyring = nullptr) : keyring_(std::move(keyring)) {}
    OrganizationCredentials(const OrganizationCredentials&) = delete;
    OrganizationCredentials& operator=(const OrganizationCredentials&) = delete;

private:
    friend class OrganizationCredentialLock;
    std::mutex mutex_;
    const std::shared_ptr<SecretStore> keyring_;
};

// Held across a read-modify-write; read and save take it as proof that their caller holds the lock.
class OrganizationCredentialLock {
public:
    explicit OrganizationCredentialLock(OrganizationCredentials& credentials)
        : credentials_(credentials), lock_(credentials.mutex_) {}

    SecretStore* keyring() const noexcept { return credentials_.keyring_.get(); }
    OrganizationCredentials& credentials() const noexcept { return credentials_; }

private:
    OrganizationCredentials& credentials_;
    std::unique_lock<std::mutex> lock_;
};

// None when no item is stored. Fails with the keyring's unavailable text, "Failed to read the organization device
// credential", or the record reader's own message for a secret that is no readable record.
Result<std::optional<StoredOrganizationInstallation>>
read_organization_credential(const OrganizationCredentialLock& held);
// Creates or replaces the item. Fails with the unavailable text or "Failed to save … securely".
Status save_organization_credential(const OrganizationCredentialLock& held,
                                    const StoredOrganizationInstallation& installation);

// These take the lock themselves.
Result<std::optional<StoredOrganizationInstallation>>
read_organization_credential_locked(OrganizationCredentials& credentials);
// After an accepted heartbeat, when the stored item still is `used`: fills a missing workspace scope and clears the
// pending event whose identifier is `delivered_event`; saves only what changed.
Status update_organization_installation(OrganizationCredentials& credentials,
                                        const StoredOrganizationInstallation& used,
                                        const std::optional<std::string>& delivered_event,
                                        const std::optional<std::string>& scope);
// After the service called the credential revoked: deletes the item when it still is `used`.
Status remove_disabled_organization_credential(OrganizationCredentials& credentials,
                                               const StoredOrganizationInstallation& used);

// Same account e-mail (ASCII case aside, no trimming), installation and device credential.
bool is_same_organization_installation(const StoredOrganizationInstallation& a,
                                       const StoredOrganizationInstallation& b);
// The text unchanged when it is "service:" and an optional "+" before the digits of a non-zero unsigned 64-bit
// number (leading zeros allowed); none otherwise.
std::optional<std::string> parse_service_scope(const std::optional<std::string>& text);

} // namespace hoardline
