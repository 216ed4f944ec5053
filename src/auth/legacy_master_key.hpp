#pragma once

#include "auth/vault_crypto_secrets.hpp"
#include "common/error.hpp"

#include <string>
#include <string_view>

namespace hoardline {

// The master key as accounts made before envelopes carry it: "salt:nonce:ciphertext" in hexadecimal,
// the key sealed with AES-256-GCM under an Argon2id key of the vault password, no associated data.
// Written in lower case (154 characters), read in either case.
Result<std::string> encrypt_legacy_master_key(const VaultKey& master_key, std::string_view password);
Result<VaultKey> decrypt_legacy_master_key(std::string_view text, std::string_view password);

} // namespace hoardline
