#pragma once

#include "common/error.hpp"

#include <string>
#include <string_view>

namespace hoardline {

// The access key pair of a bucket vault, kept as the secret of its keyring entry. A credential: never
// written to a log, event, command result or the store.
struct VaultCredentials {
    std::string access_key_id;
    std::string secret_access_key;

    friend bool operator==(const VaultCredentials&, const VaultCredentials&) = default;
};

// The keyring secret's text: {"access_key_id":…,"secret_access_key":…}.
std::string serialize_vault_credentials(const VaultCredentials& credentials);

// Reads the keyring secret's text (object, or an array of exactly two strings).
Result<VaultCredentials> deserialize_vault_credentials(std::string_view text);

} // namespace hoardline
