#pragma once

#include "auth/vault_crypto_secrets.hpp"
#include "common/error.hpp"

#include <string>
#include <string_view>

namespace hoardline {

// The recovery key's only visible form: base64url of its 32 bytes without padding, 43 characters.
SecretText recovery_key_text(const VaultKey& recovery_key);

// Reads a recovery key as the user typed or pasted it: every Unicode white-space character is removed
// wherever it stands (keys are often pasted in groups), then the rest must be base64url of 32 bytes.
Result<VaultKey> parse_recovery_key(std::string_view text);

} // namespace hoardline
