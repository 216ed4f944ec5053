/*
 * Takes a locked vault from its pending step to an active session, or drops that step. Unlocking
 * signs in a second time with the account password on a local client, opens the master key with
 * the old secret, then hands client and key to the session. A vault with an envelope first has its
 * password slot moved to the account password, while a legacy vault is opened without such a
 * rewrite. Activation comes last, after the session, the identity and the secret have been
 * checked.
 */
#include "auth/envelope_write.hpp"
#include "auth/legacy_master_key.hpp"
#include "auth/login.hpp"
#include "auth/login_request.hpp"
#include "auth/session_state.hpp"
#include "auth/vault_crypto_slots.hpp"
#include "auth/vault_steps.hpp"
#include "common/text.hpp"

#include <string>
#include <utility>

namespace hoardline {
namespace {

// An unknown method is refused here, before the secret is tried on any slot.
Result<VaultKey> open_envelope(const MasterKeyEnvelope& envelope, std::string_view method, std::string_view secret) {
    if (method == unlock_methods::VAULT_PASSWORD) {
        return open_password_slot(envelope, secret);
    }
    if (method == unlock_methods::VAULT_RECOVERY_KEY) {
        return open_offline_recovery_slot(envelope, secret);
    }
    return fail("Choose the previous vault password or offline vault recovery key");
}

// A legacy vault opens by password alone, so the recovery key and unknown methods get the same
// refusal before the ciphertext is looked at.
Result<VaultKey> open_legacy(const PendingVault::Unlock& pending, std::string_view method, std::string_view secret) {
    if (method != unlock_methods::VAULT_PASSWORD) {
        return fail("This legacy vault has no offline recovery key; use its previous vault password");
    }
    if (!pending.legacy_encrypted_master_key) {
        return fail("The legacy vault ciphertext is missing");
    }
    return decrypt_legacy_master_key(*pending.legacy_encrypted_master_key, secret);
}

// The offline recovery flag is false because open_legacy accepts no recovery key.
LoginResult ready_legacy_result(std::string email) {
    return LoginResult{.email = std::move(email),
                       .vault_state = VaultState::ReadyLegacy,
                       .has_offline_recovery = false,
                       .legacy_vault = true,
                       .message = std::string(login_messages::READY_LEGACY)};
}

} // namespace

Result<LoginResult> unlock_vault(AppStateWrapper& state, AuthParts& auth, std::string_view method,
                                 std::string_view secret, std::string_view account_password) {
    Result<PendingVault> pending_value = auth.pending_vault.load();
    if (!pending_value) {
        return fail(std::move(pending_value.error()));
    }
    // Points into pending_value, which must therefore outlive each use of pending below.
    const auto* pending = std::get_if<PendingVault::Unlock>(&pending_value->step);
    if (pending == nullptr) {
        return fail("No locked vault is pending");
    }
    // This copy serves only the check; the second sign-in works on a fresh one.
    if (Result<ApiClient> current = client_of_pending_session(
            state, pending->session_token, "The account session changed before the vault was unlocked");
        !current) {
        return fail(std::move(current.error()));
    }

    Result<ApiClient> client = api_client_from_state(state);
    if (!client) {
        return fail(std::move(client.error()));
    }
    Result<LoginResponse> reply = request_login(*client, pending->email, account_password);
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    // The new tokens go into the local client and reach the shared state when activation takes
    // that client over.
    install_login_tokens(*client, *reply);
    // A reply without an email falls back to the pending one. Surrounding white space in the reply
    // and ASCII letter case do not count as a change.
    const std::string_view replied_email = reply->email ? std::string_view(*reply->email) : pending->email;
    if (ascii_lowercase(trim_unicode(replied_email)) != ascii_lowercase(pending->email)) {
        return fail("Account identity changed during vault unlock");
    }

    if (pending->envelope) {
        Result<VaultKey> key = open_envelope(*pending->envelope, method, secret);
        if (!key) {
            return fail(std::move(key.error()));
        }
        // Rotation needs the opened key and comes before activation: when the slot cannot be
        // moved, the unlock ends here without activating the session.
        auto rotated = rotate_vault_password_slot(*client, *pending->envelope, *key, account_password);
        if (!rotated) {
            return fail(std::move(rotated.error()));
        }
        if (Status active =
                activate_vault_session(state, auth, std::move(*client), pending->email, *key, pending->remember);
            !active) {
            return fail(std::move(active.error()));
        }
        return vault_ready_result(pending->email);
    }
    Result<VaultKey> key = open_legacy(*pending, method, secret);
    if (!key) {
        return fail(std::move(key.error()));
    }
    if (Status active =
            activate_vault_session(state, auth, std::move(*client), pending->email, *key, pending->remember);
        !active) {
        return fail(std::move(active.error()));
    }
    return ready_legacy_result(pending->email);
}

Status abandon_vault_unlock(AppStateWrapper& state, AuthParts& auth) {
    // The lock lasts for this statement, so the pending step and the session hooks are handled
    // without holding it.
    clear_signed_in_state(*state.lock());
    auth.pending_vault.set(PendingVault{});
    notify_session_changed(auth.hooks);
    return {};
}

} // namespace hoardline
