#pragma once

#include "api/api_client.hpp"
#include "api/http_client.hpp"
#include "auth/vault_crypto_secrets.hpp"
#include "common/error.hpp"
#include "records/master_key_envelope.hpp"

#include <string_view>

// The two writes of the vault's key envelope: the first one after a recovery key was confirmed, and the
// rotation of the password slot. Both send the envelope as an object with the key's verifier.
namespace hoardline {

namespace envelope_texts {
inline constexpr std::string_view INVALID_JSON = "Invalid master-key envelope JSON";
inline constexpr std::string_view ROTATION_NOT_SENT = "Failed to rotate the vault password slot";
inline constexpr std::string_view ROTATE_CONTEXT = "Rotate vault password slot";
} // namespace envelope_texts

struct EnvelopeWrite {
    HttpMethod method = HttpMethod::Post;
    // The body's members besides "envelope" and "verifier", e.g. "currentPassword" or "expectedRevision".
    JsonValue extra = JsonValue::object();
    std::string_view transport_text;
    std::string_view context;
};

// Writes the envelope to /auth/master-key-envelope with the bearer of `client` and reads the reply.
Status write_vault_envelope(const ApiClient& client, const MasterKeyEnvelope& envelope, const VaultKey& master_key,
                            const EnvelopeWrite& write);

// Rewrites the password slot for the new password and stores it as the next revision, guarded by the
// revision it was read at. The envelope passed in is left as it is; the new one is returned.
Result<MasterKeyEnvelope> rotate_vault_password_slot(const ApiClient& client, const MasterKeyEnvelope& envelope,
                                                     const VaultKey& master_key, std::string_view new_password);

} // namespace hoardline
