#pragma once

#include "auth/vault_crypto_secrets.hpp"
#include "common/error.hpp"
#include "records/master_key_envelope.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

inline constexpr std::uint32_t VAULT_ENVELOPE_VERSION = 1;
inline constexpr std::uint64_t VAULT_ENVELOPE_MAX_REVISION = 9007199254740991; // 2^53 - 1

namespace slot_types {
inline constexpr std::string_view PASSWORD = "password";
inline constexpr std::string_view OFFLINE_RECOVERY = "offline_recovery";
inline constexpr std::string_view WEBAUTHN_PRF = "webauthn_prf";
inline constexpr std::string_view TRUSTED_DEVICE = "trusted_device";
} // namespace slot_types

// The structural check every envelope passes before it is used or written; the first failure decides.
Status validate_vault_envelope(const MasterKeyEnvelope& envelope);

// JSON text to a checked envelope.
Result<MasterKeyEnvelope> parse_vault_envelope(std::string_view text);
// A checked envelope to compact JSON text; an envelope that fails the check is never written.
Result<std::string> serialize_vault_envelope(const MasterKeyEnvelope& envelope);

// 24 base64url characters naming the master key; the same on every installation.
std::string vault_key_id(const VaultKey& master_key);
// 43 base64url characters proving the writer of an envelope holds the master key.
std::string vault_envelope_verifier(const VaultKey& master_key);

// The AES-GCM associated data of one slot: it binds the slot to its envelope's version and key identifier
// and to its own id, type, kdf, parameters and salt.
std::string vault_slot_associated_data(std::uint32_t version, std::string_view key_id, std::string_view slot_id,
                                       std::string_view slot_type, std::string_view kdf,
                                       const std::optional<PasswordSlotKdfParams>& kdf_params,
                                       const std::optional<std::string>& salt);

} // namespace hoardline
