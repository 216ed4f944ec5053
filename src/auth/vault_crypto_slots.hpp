#pragma once

#include "auth/vault_crypto_secrets.hpp"
#include "common/error.hpp"
#include "records/master_key_envelope.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

namespace slot_kdfs {
inline constexpr std::string_view ARGON2ID = "argon2id-v1";
inline constexpr std::string_view HMAC_SHA256 = "hmac-sha256-v1";
} // namespace slot_kdfs

// The only Argon2id parameters ever written or accepted.
PasswordSlotKdfParams fixed_password_kdf_params();

// Seals the master key under a wrapping key into a new slot with fresh id and nonce.
Result<MasterKeySlot> seal_vault_slot(const VaultKey& master_key, const VaultKey& wrapping_key, std::string_view key_id,
                                      std::string_view slot_type, std::string_view kdf,
                                      const std::optional<PasswordSlotKdfParams>& kdf_params,
                                      const std::optional<std::string>& salt);
// Opens one slot of the envelope; the envelope is checked first, the key identifier last.
Result<VaultKey> open_vault_slot(const MasterKeyEnvelope& envelope, const MasterKeySlot& slot,
                                 const VaultKey& wrapping_key);

// Passwords are used as their bytes, exactly as given.
Result<MasterKeySlot> seal_password_slot(const VaultKey& master_key, std::string_view password,
                                         std::string_view key_id);
Result<VaultKey> open_password_slot(const MasterKeyEnvelope& envelope, std::string_view password);

// The offline recovery slot's wrapping key.
VaultKey offline_slot_key(const VaultKey& recovery_key);
// The recovery key as the user typed or pasted it; white space anywhere is ignored.
Result<VaultKey> open_offline_recovery_slot(const MasterKeyEnvelope& envelope, std::string_view recovery_key_text);

struct CreatedVaultEnvelope {
    MasterKeyEnvelope envelope;
    SecretText recovery_key; // shown to the user once
};

// The first envelope of an account: a password slot and an offline recovery slot with a new recovery key.
Result<CreatedVaultEnvelope> create_vault_envelope(const VaultKey& master_key, std::string_view password);

// A copy of the envelope, one revision on, whose password slot is replaced by one for the new password.
Result<MasterKeyEnvelope> replace_password_slot(const MasterKeyEnvelope& envelope, const VaultKey& master_key,
                                                std::string_view new_password);

} // namespace hoardline
