#pragma once

#include "common/json_parser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the sign-in and sign-out commands answer the page with. Failures are error texts, never records.
namespace hoardline {

enum class VaultState { Ready, ReadyLegacy, Locked, RecoveryKeyAckRequired };

// "ready", "ready_legacy", "locked", "recovery_key_ack_required".
std::string_view vault_state_text(VaultState state);

// The sentences the commands put into `LoginResult::message`.
namespace login_messages {
inline constexpr std::string_view READY_LEGACY =
    "Legacy vault unlocked with its previous password. Account recovery did not change its encryption. This "
    "pre-envelope vault still requires that previous vault password on a new device.";
inline constexpr std::string_view LOCKED =
    "Account recovered, vault locked. Use the previous vault password or your offline vault recovery key. Account "
    "recovery codes cannot decrypt backups.";
inline constexpr std::string_view LOCKED_LEGACY =
    "Account recovered, legacy vault locked. This vault predates offline recovery keys, so only its previous vault "
    "password can decrypt it. Resetting account access did not change or erase its ciphertext.";
inline constexpr std::string_view SAVE_RECOVERY_KEY =
    "Save this 256-bit vault recovery key. It is shown once and is separate from account recovery codes.";
} // namespace login_messages

// The answer of sign-in, vault unlock and recovery-key confirmation. `vault_recovery_key` is a secret shown
// once: it has no printing helper.
struct LoginResult {
    bool success = true;
    std::string email;
    VaultState vault_state = VaultState::Ready;
    std::optional<std::string> vault_recovery_key;
    bool has_offline_recovery = false;
    bool legacy_vault = false;
    std::optional<std::string> message;
};

struct AuthStatus {
    bool authenticated = false;
    std::optional<std::string> email;
    bool master_key_ready = false;
    bool service_workspace_ready = false;
    // Written only when true: the remembered session could not be read because the keyring stayed locked.
    bool keyring_locked = false;
};

struct ActiveBackupSummary {
    std::string id;
    std::string name;
};

struct LogoutPreparation {
    std::string token; // the one-time sign-out token
    std::vector<ActiveBackupSummary> active_backups;
};

struct LogoutResult {
    std::uint64_t cancelled_backups = 0;
    // Set when the keyring kept the remembered session: the sign-out stands, the page tells the user.
    std::optional<std::string> remembered_session_warning;
};

// `vaultRecoveryKey` and `message` are left out when none.
JsonValue serialize_login_result(const LoginResult& result);
// snake_case keys; `email` is null when none.
JsonValue serialize_auth_status(const AuthStatus& status);
JsonValue serialize_active_backup_summary(const ActiveBackupSummary& summary);
// `activeBackups` by name, then id, byte by byte.
JsonValue serialize_logout_preparation(const LogoutPreparation& preparation);
// `rememberedSessionWarning` is left out when none.
JsonValue logout_result_to_json(const LogoutResult& result);

} // namespace hoardline
