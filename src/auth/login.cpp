/*
 * Signs an account in and decides how its vault is opened. login sends the credentials, installs
 * the tokens on its own client, gathers everything in a SignIn and branches on the reply: an
 * envelope, a legacy encrypted key, or neither, which means a new vault. Unless an error stops it,
 * a branch ends in ready, locked or awaiting_recovery_key, which activate the session in the
 * shared state. The last two also leave a pending vault step for a later command. Activation gives
 * the client away, so requests that need it come first.
 */
#include "auth/login.hpp"

#include "api/api_request.hpp"
#include "api/status_text.hpp"
#include "auth/envelope_write.hpp"
#include "auth/legacy_master_key.hpp"
#include "auth/login_request.hpp"
#include "auth/session_state.hpp"
#include "auth/vault_crypto_envelope.hpp"
#include "auth/vault_crypto_primitives.hpp"
#include "auth/vault_crypto_slots.hpp"
#include "common/text.hpp"

#include <optional>
#include <string>
#include <utility>

namespace hoardline {
namespace {

// What every branch works with: the private copy of the client, signed in, and the session e-mail.
struct SignIn {
    AppStateWrapper& state;
    AuthParts& auth;
    // ready, locked and awaiting_recovery_key move this away, so nothing may send with it after
    // they run.
    ApiClient client;
    LoginResponse reply;
    std::string email;
    // This is a view of the caller's text, so a SignIn must not outlive the login call.
    std::string_view password;
    bool remember;
};

// Leaves vault_recovery_key unset; awaiting_recovery_key adds it afterwards.
LoginResult pending_result(const SignIn& sign_in, VaultState state, bool has_offline_recovery, bool legacy_vault,
                           std::string_view message) {
    return LoginResult{.email = sign_in.email,
                       .vault_state = state,
                       .has_offline_recovery = has_offline_recovery,
                       .legacy_vault = legacy_vault,
                       .message = std::string(message)};
}

Result<LoginResult> ready(SignIn& sign_in, const VaultKey& master_key) {
    if (Status active = activate_vault_session(sign_in.state, sign_in.auth, std::move(sign_in.client), sign_in.email,
                                               master_key, sign_in.remember);
        !active) {
        return fail(std::move(active.error()));
    }
    return vault_ready_result(sign_in.email);
}

// An envelope means a current vault and nullopt a legacy one. Being locked is a successful sign-in
// with a result, not an error.
Result<LoginResult> locked(SignIn& sign_in, std::optional<MasterKeyEnvelope> envelope) {
    const bool legacy = !envelope;
    if (Status active = activate_locked_session(sign_in.state, sign_in.auth, std::move(sign_in.client), sign_in.email);
        !active) {
        return fail(std::move(active.error()));
    }
    // Set only after activation succeeded, so a failed one adds no step for a session that does
    // not exist. The remember choice travels in the step because activate_locked_session takes no
    // such flag.
    sign_in.auth.pending_vault.set(
        PendingVault{PendingVault::Unlock{.email = sign_in.email,
                                          .session_token = sign_in.reply.token,
                                          .envelope = std::move(envelope),
                                          .legacy_encrypted_master_key = sign_in.reply.encrypted_master_key,
                                          .remember = sign_in.remember}});
    return legacy ? pending_result(sign_in, VaultState::Locked, false, true, login_messages::LOCKED_LEGACY)
                  : pending_result(sign_in, VaultState::Locked, true, false, login_messages::LOCKED);
}

// A new envelope for the key; it reaches the service only when the recovery key is confirmed.
Result<LoginResult> awaiting_recovery_key(SignIn& sign_in, const VaultKey& master_key, bool legacy_vault) {
    // Creating the envelope comes before activation, so a failure here leaves the shared state as
    // it was.
    Result<CreatedVaultEnvelope> created = create_vault_envelope(master_key, sign_in.password);
    if (!created) {
        return fail(std::move(created.error()));
    }
    if (Status active = activate_locked_session(sign_in.state, sign_in.auth, std::move(sign_in.client), sign_in.email);
        !active) {
        return fail(std::move(active.error()));
    }
    LoginResult result = pending_result(sign_in, VaultState::RecoveryKeyAckRequired, true, legacy_vault,
                                        login_messages::SAVE_RECOVERY_KEY);
    // The key is copied into the result before it is moved into the pending step below; the other
    // order would read a moved-from key.
    result.vault_recovery_key = std::string(created->recovery_key.view());
    sign_in.auth.pending_vault.set(
        PendingVault{PendingVault::RecoveryKeyAcknowledgement{.email = sign_in.email,
                                                              .session_token = sign_in.reply.token,
                                                              .envelope = std::move(created->envelope),
                                                              .recovery_key = std::move(created->recovery_key),
                                                              .master_key = master_key,
                                                              .remember = sign_in.remember}});
    return result;
}

// This machine's remembered key opens the vault when it belongs to the same account and the same key.
std::optional<VaultKey> remembered_key_for(const std::optional<RememberedSession>& remembered, const SignIn& sign_in,
                                           const MasterKeyEnvelope& envelope) {
    // Only the remembered e-mail needs normalizing, as login already did it for the session's. The
    // key identifier is compared too, because the same account may have a remembered key that is
    // not the one in this envelope.
    if (!remembered || normalize_email(remembered->email) != sign_in.email ||
        vault_key_id(remembered->master_key) != envelope.key_id) {
        return std::nullopt;
    }
    return remembered->master_key;
}

// Tries the password first, then this machine's remembered key, and otherwise leaves the vault
// locked. A password that does not open the slot is thus no error; an unreadable envelope or a
// failed rotation is.
Result<LoginResult> envelope_vault(SignIn& sign_in, const std::optional<RememberedSession>& remembered) {
    Result<MasterKeyEnvelope> envelope = parse_vault_envelope(*sign_in.reply.encrypted_master_key_envelope);
    if (!envelope) {
        return fail(std::move(envelope.error()));
    }
    if (Result<VaultKey> opened = open_password_slot(*envelope, sign_in.password); opened) {
        // When the reply sets this flag, the slot is rewritten even though the password just
        // opened it. The rotation has to precede ready, which gives the client away.
        if (sign_in.reply.master_key_requires_original_password) {
            auto rotated = rotate_vault_password_slot(sign_in.client, *envelope, *opened, sign_in.password);
            if (!rotated) {
                return fail(std::move(rotated.error()));
            }
        }
        return ready(sign_in, *opened);
    }
    if (std::optional<VaultKey> key = remembered_key_for(remembered, sign_in, *envelope)) {
        // The service accepted this password but the slot did not open with it. Rewriting the slot
        // from the remembered key lets the same password open the vault at the next sign-in.
        auto rotated = rotate_vault_password_slot(sign_in.client, *envelope, *key, sign_in.password);
        if (!rotated) {
            return fail(std::move(rotated.error()));
        }
        return ready(sign_in, *key);
    }
    return locked(sign_in, std::move(*envelope));
}

Result<LoginResult> legacy_vault(SignIn& sign_in) {
    Result<VaultKey> opened = decrypt_legacy_master_key(*sign_in.reply.encrypted_master_key, sign_in.password);
    // Any failure to open counts as locked, a malformed text as much as a wrong password.
    if (!opened) {
        return locked(sign_in, std::nullopt);
    }
    // The opened key is kept and wrapped in a new envelope, so moving off the legacy form does not
    // change the master key.
    return awaiting_recovery_key(sign_in, *opened, true);
}

// The key is saved in the legacy form first, because its envelope is sent only once the recovery
// key is confirmed. If that never happens, a later sign-in whose reply carries this text goes
// through legacy_vault and recovers the same key.
Result<LoginResult> new_vault(SignIn& sign_in) {
    Result<VaultKey> master_key = random_vault_key();
    if (!master_key) {
        return fail(std::move(master_key.error()));
    }
    Result<std::string> legacy_text = encrypt_legacy_master_key(*master_key, sign_in.password);
    if (!legacy_text) {
        return fail(std::move(legacy_text.error()));
    }
    JsonValue body = JsonValue::object();
    body["encryptedMasterKey"] = *legacy_text;
    Result<HttpReply> reply = send_with_bearer(sign_in.client, json_post(sign_in.client, "/auth/master-key", body),
                                               "Failed to save master key");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    // A reply that arrived may still be a refusal, so the status is checked separately, before the
    // user is shown a recovery key for a vault that was not saved.
    if (!is_success_status(reply->status)) {
        return failf("Save master key failed: {}", reply->body_text());
    }
    return awaiting_recovery_key(sign_in, *master_key, false);
}

} // namespace

LoginResult vault_ready_result(std::string email) {
    return LoginResult{.email = std::move(email),
                       .vault_state = VaultState::Ready,
                       .has_offline_recovery = true,
                       .legacy_vault = false};
}

Result<LoginResult> login(AppStateWrapper& state, AuthParts& auth, std::string_view email, std::string_view password,
                          bool remember) {
    Result<ApiClient> client = api_client_from_state(state);
    if (!client) {
        return fail(std::move(client.error()));
    }
    // Read before the request: the remembered key may open a vault the new password no longer does.
    const std::optional<RememberedSession> remembered = load_remembered_session(auth.remembered);
    Result<LoginResponse> reply = request_login(*client, email, password);
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    // The tokens go onto the local client only; the shared state gets them when a branch activates
    // the session.
    install_login_tokens(*client, *reply);
    // The address in the reply takes precedence over the typed one. It is normalized here once,
    // and remembered_key_for relies on that.
    std::string session_email = normalize_email(reply->email ? std::string_view(*reply->email) : email);
    SignIn sign_in{.state = state,
                   .auth = auth,
                   .client = std::move(*client),
                   .reply = std::move(*reply),
                   .email = std::move(session_email),
                   .password = password,
                   .remember = remember};
    // The envelope is tested first, so a reply that carries both forms is treated as an envelope
    // vault.
    if (sign_in.reply.encrypted_master_key_envelope) {
        return envelope_vault(sign_in, remembered);
    }
    if (sign_in.reply.encrypted_master_key) {
        return legacy_vault(sign_in);
    }
    return new_vault(sign_in);
}

} // namespace hoardline
