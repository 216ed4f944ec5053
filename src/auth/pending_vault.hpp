#pragma once

#include "auth/vault_crypto_secrets.hpp"
#include "common/error.hpp"
#include "records/master_key_envelope.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The vault step that waits for the user between two commands. It holds secrets in memory only.
namespace hoardline {

namespace pending_vault_texts {
inline constexpr std::string_view NOTHING_PENDING = "No vault setup or unlock is pending";
} // namespace pending_vault_texts

struct PendingVault {
    // Signed in, the vault still locked: one unlock factor is awaited.
    struct Unlock {
        std::string email;
        // The access token of the sign-in that left the vault locked.
        std::string session_token;
        // None for an account that has only the legacy master-key text.
        std::optional<MasterKeyEnvelope> envelope;
        std::optional<std::string> legacy_encrypted_master_key;
        bool remember = false;
    };
    // A new envelope waits until the user confirms having saved its recovery key.
    struct RecoveryKeyAcknowledgement {
        std::string email;
        std::string session_token;
        MasterKeyEnvelope envelope;
        SecretText recovery_key;
        VaultKey master_key;
        bool remember = false;
    };

    std::variant<std::monostate, Unlock, RecoveryKeyAcknowledgement> step;
};

// The one pending value of an engine. Safe from any thread.
class PendingVaultSlot {
public:
    PendingVaultSlot() = default;
    PendingVaultSlot(const PendingVaultSlot&) = delete;
    PendingVaultSlot& operator=(const PendingVaultSlot&) = delete;

    // Replaces the pending value (an empty one clears it).
    void set(PendingVault value);
    // A copy of the pending value, which stays in place; "No vault setup or unlock is pending" when empty.
    Result<PendingVault> load() const;

private:
    mutable std::mutex mutex_;
    PendingVault value_;
};

} // namespace hoardline
