/*
 * Keeps the organization installation as one serialized item in the keyring and checks the text
 * form of a service scope. Functions that take an OrganizationCredentialLock expect the caller to
 * hold it, while those that take OrganizationCredentials acquire it themselves. Update and removal
 * hold it from their read to their write and act only if the item is still the installation the
 * caller used, so a late reply cannot alter a newer connection.
 */
#include "organization/organization_credential.hpp"

#include "common/text.hpp"

#include <limits>

namespace hoardline {
namespace {

// Reads, writes and removals share this one name, so there is one slot, and connecting again
// replaces what it held.
const SecretName& credential_name() {
    static const SecretName name{std::string(ORGANIZATION_CREDENTIAL_SERVICE),
                                 std::string(ORGANIZATION_CREDENTIAL_ACCOUNT)};
    return name;
}

// An unavailable keyring gets the same text whichever operation met it; other failures get the
// text of that operation.
Error keyring_failure(const SecretStoreError& failure, std::string_view text) {
    if (failure.kind == SecretStoreFailure::Unavailable) {
        return failure.error.context(std::string(texts::KEYRING_UNAVAILABLE));
    }
    return failure.error.context(std::string(text));
}

Error credential_unavailable() {
    return Error(std::string(texts::KEYRING_UNAVAILABLE));
}

// The stored item while it still is the installation the caller worked with; none otherwise.
Result<std::optional<StoredOrganizationInstallation>> stored_if_same(const OrganizationCredentialLock& held,
                                                                     const StoredOrganizationInstallation& used) {
    auto stored = read_organization_credential(held);
    // Only a mismatch is turned into none; a read error and an empty item pass through unchanged.
    if (stored && *stored && !is_same_organization_installation(**stored, used)) {
        return std::optional<StoredOrganizationInstallation>();
    }
    return stored;
}

} // namespace

Result<std::optional<StoredOrganizationInstallation>>
read_organization_credential(const OrganizationCredentialLock& held) {
    SecretStore* keyring = held.keyring();
    if (keyring == nullptr) {
        return fail(credential_unavailable());
    }
    SecretResult<std::optional<std::string>> secret = keyring->get(credential_name());
    if (!secret) {
        return fail(keyring_failure(secret.error(), organization_texts::READ_FAILED));
    }
    // An absent item is a success without a value, whereas one that cannot be deserialized is an
    // error.
    if (!*secret) {
        return std::optional<StoredOrganizationInstallation>();
    }
    Result<StoredOrganizationInstallation> record = deserialize_stored_organization_installation(**secret);
    if (!record) {
        return fail(std::move(record.error()));
    }
    return std::optional(std::move(*record));
}

Status save_organization_credential(const OrganizationCredentialLock& held,
                                    const StoredOrganizationInstallation& installation) {
    SecretStore* keyring = held.keyring();
    if (keyring == nullptr) {
        return fail(credential_unavailable());
    }
    if (SecretResult<> saved =
            keyring->set(credential_name(), serialize_stored_organization_installation(installation));
        !saved) {
        return fail(keyring_failure(saved.error(), organization_texts::SAVE_FAILED));
    }
    return {};
}

Result<std::optional<StoredOrganizationInstallation>>
read_organization_credential_locked(OrganizationCredentials& credentials) {
    const OrganizationCredentialLock held(credentials);
    return read_organization_credential(held);
}

Status update_organization_installation(OrganizationCredentials& credentials,
                                        const StoredOrganizationInstallation& used,
                                        const std::optional<std::string>& delivered_event,
                                        const std::optional<std::string>& scope) {
    const OrganizationCredentialLock held(credentials);
    auto stored = stored_if_same(held, used);
    if (!stored || !*stored) {
        // An installation removed or replaced in the meantime is a success with nothing to do;
        // only a failed read is reported.
        return stored ? Status{} : fail(std::move(stored.error()));
    }
    StoredOrganizationInstallation& record = **stored;
    bool changed = false;
    // Fills a gap only: a workspace already recorded is not overwritten.
    if (!record.workspace_id && scope) {
        record.workspace_id = scope;
        changed = true;
    }
    // The identifiers must match because a newer backup may have become pending during the
    // exchange: if A was delivered while B is stored, B stays.
    if (delivered_event && record.pending_backup && record.pending_backup->event_id == *delivered_event) {
        record.pending_backup.reset();
        changed = true;
    }
    // Spares the keyring a write when the exchange brought nothing new.
    return changed ? save_organization_credential(held, record) : Status{};
}

Status remove_disabled_organization_credential(OrganizationCredentials& credentials,
                                               const StoredOrganizationInstallation& used) {
    const OrganizationCredentialLock held(credentials);
    auto stored = stored_if_same(held, used);
    if (!stored || !*stored) {
        return stored ? Status{} : fail(std::move(stored.error()));
    }
    // The keyring needs no null test here: without one, the read in stored_if_same has already
    // failed.
    if (SecretResult<bool> removed = held.keyring()->remove(credential_name()); !removed) {
        return fail(keyring_failure(removed.error(), organization_texts::REMOVE_FAILED));
    }
    return {};
}

bool is_same_organization_installation(const StoredOrganizationInstallation& a,
                                       const StoredOrganizationInstallation& b) {
    // The device credential counts too, so the same installation reconnected with a new credential
    // is a different one, and a revocation of the old leaves it in place.
    return ascii_lowercase(a.account_email) == ascii_lowercase(b.account_email) &&
           a.installation_id == b.installation_id && a.device_credential == b.device_credential;
}

// Returns the given text, not the number: "service:42" and "service:+42" come back as they are,
// while "service:", "service:++1" and "service:-1" give none.
std::optional<std::string> parse_service_scope(const std::optional<std::string>& text) {
    constexpr std::string_view PREFIX = "service:";
    if (!text || !text->starts_with(PREFIX)) {
        return std::nullopt;
    }
    std::string_view digits = std::string_view(*text).substr(PREFIX.size());
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as unsigned overflow would wrap silently. After
        // 1844674407370955161 a digit 5 still fits and gives the largest 64-bit value; a 6 is
        // refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    // Zero is refused in any spelling, "service:000" included.
    return value == 0 ? std::nullopt : text;
}

} // namespace hoardline
