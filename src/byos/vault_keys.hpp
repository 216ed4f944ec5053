#pragma once

#include "common/error.hpp"
#include "platform/keyring.hpp"
#include "records/vault_credentials.hpp"

#include <string_view>

namespace hoardline {

inline constexpr std::string_view BYOS_KEYRING_SERVICE = "Hoardline BYOS";

// The keyring entry of a bucket vault's key pair: the service "Hoardline BYOS" and the account "<the first 24 hex
// digits of SHA-256 of the owner>-<vault id>". Only the keyring ever holds the pair.
SecretName byos_credential_entry(std::string_view owner, std::string_view vault_id);

// Every call needs a keyring; without one it fails with the keyring-unavailable text.
Status save_vault_credentials(SecretStore* keyring, std::string_view owner, std::string_view vault_id,
                              const VaultCredentials& credentials);
Result<VaultCredentials> read_vault_credentials(SecretStore* keyring, std::string_view owner,
                                                std::string_view vault_id);
// An entry that is already gone counts as removed.
Status remove_vault_credentials(SecretStore* keyring, std::string_view owner, std::string_view vault_id);

} // namespace hoardline
