/*
 * Finishes a new vault envelope once the user states that the recovery key is saved. It works on a
 * copy of the pending step, proves that the recovery key opens the envelope, checks that the
 * session is still the one that began the setup, sends the envelope to the service and only then
 * activates the session. The pending slot is emptied by the activation alone, so a refusal before
 * the write leaves the step in place for another attempt.
 */
#include "auth/envelope_write.hpp"
#include "auth/login.hpp"
#include "auth/session_state.hpp"
#include "auth/vault_crypto_slots.hpp"
#include "auth/vault_steps.hpp"

#include <string>
#include <utility>

namespace hoardline {

Result<LoginResult> confirm_vault_recovery_key(AppStateWrapper& state, AuthParts& auth,
                                               std::string_view account_password, bool acknowledged) {
    if (!acknowledged) {
        return fail("Confirm that the vault recovery key has been saved before continuing");
    }
    Result<PendingVault> pending = auth.pending_vault.load();
    if (!pending) {
        return fail(std::move(pending.error()));
    }
    // The slot may hold an Unlock step instead, which load accepts as pending but which has no
    // recovery key to confirm.
    auto* step = std::get_if<PendingVault::RecoveryKeyAcknowledgement>(&pending->step);
    if (step == nullptr) {
        return fail("No vault recovery key acknowledgement is pending");
    }
    // Opens the envelope from the recovery key's text form, the one the user keeps, before the
    // service stores anything. A key that opened nothing, or opened another master key, would be
    // useless for recovery later.
    Result<VaultKey> opened = open_offline_recovery_slot(step->envelope, step->recovery_key.view());
    if (!opened) {
        return fail(std::move(opened.error()));
    }
    if (!(*opened == step->master_key)) {
        return fail("Pending vault recovery key does not match the account key");
    }
    Result<ApiClient> client = client_of_pending_session(state, step->session_token,
                                                         "The account session changed before vault setup completed");
    if (!client) {
        return fail(std::move(client.error()));
    }
    // The account password is not part of the pending step, so the caller supplies it again for
    // this request.
    JsonValue extra = JsonValue::object();
    extra["currentPassword"] = account_password;
    Status written =
        write_vault_envelope(*client, step->envelope, step->master_key,
                             EnvelopeWrite{.method = HttpMethod::Post,
                                           .extra = std::move(extra),
                                           .transport_text = "Failed to initialize the vault recovery envelope",
                                           .context = "Initialize vault recovery envelope"});
    if (!written) {
        return fail(std::move(written.error()));
    }
    if (Status active =
            activate_vault_session(state, auth, std::move(*client), step->email, step->master_key, step->remember);
        !active) {
        return fail(std::move(active.error()));
    }
    return vault_ready_result(step->email);
}

} // namespace hoardline
