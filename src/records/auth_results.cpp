/*
 * Builds the JSON answers for sign-in, session status and sign-out. Each serializer fills a
 * RecordWriter field by field and moves the finished value out, after which the writer is spent.
 * They keep no state and leave their input unchanged.
 */
#include "records/auth_results.hpp"

#include "common/json_writer.hpp"

#include <algorithm>
#include <tuple>

namespace hoardline {

// A new enumerator needs its own case, since a value that matches none falls through to "ready".
std::string_view vault_state_text(VaultState state) {
    switch (state) {
    case VaultState::Ready:
        return "ready";
    case VaultState::ReadyLegacy:
        return "ready_legacy";
    case VaultState::Locked:
        return "locked";
    case VaultState::RecoveryKeyAckRequired:
        return "recovery_key_ack_required";
    }
    return "ready";
}

JsonValue serialize_login_result(const LoginResult& result) {
    RecordWriter out;
    out.field("success", result.success).field("email", result.email);
    out.field("vaultState", vault_state_text(result.vault_state));
    // The key goes into the answer as plain text, so the returned value is as secret as the record
    // and must not be logged.
    out.field_if_set("vaultRecoveryKey", result.vault_recovery_key);
    out.field("hasOfflineRecovery", result.has_offline_recovery).field("legacyVault", result.legacy_vault);
    out.field_if_set("message", result.message);
    return std::move(out).value();
}

JsonValue serialize_auth_status(const AuthStatus& status) {
    RecordWriter out;
    out.field("authenticated", status.authenticated).field("email", status.email);
    out.field("master_key_ready", status.master_key_ready);
    out.field("service_workspace_ready", status.service_workspace_ready);
    // Readers of this record must take a missing key as false.
    if (status.keyring_locked) {
        out.field("keyring_locked", true);
    }
    return std::move(out).value();
}

JsonValue serialize_active_backup_summary(const ActiveBackupSummary& summary) {
    return RecordWriter().field("id", summary.id).field("name", summary.name).value();
}

JsonValue serialize_logout_preparation(const LogoutPreparation& preparation) {
    // The page asks about the backups in this order, whatever order the registry kept them in.
    std::vector<ActiveBackupSummary> ordered = preparation.active_backups;
    // Sorts a copy, as the input is const. Pairs (b, 1), (a, 2), (a, 1) come out as (a, 1), (a,
    // 2), (b, 1); the id breaks ties so that equal names keep a fixed order. Comparison is by
    // byte, so "Z" precedes "a".
    std::sort(ordered.begin(), ordered.end(), [](const ActiveBackupSummary& a, const ActiveBackupSummary& b) {
        return std::tie(a.name, a.id) < std::tie(b.name, b.id);
    });
    RecordWriter out;
    out.field("token", preparation.token).field("activeBackups", ordered, serialize_active_backup_summary);
    return std::move(out).value();
}

JsonValue logout_result_to_json(const LogoutResult& result) {
    RecordWriter out;
    out.field("cancelledBackups", result.cancelled_backups);
    out.field_if_set("rememberedSessionWarning", result.remembered_session_warning);
    return std::move(out).value();
}

} // namespace hoardline
