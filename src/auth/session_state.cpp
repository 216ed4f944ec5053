/*
 * Moves the engine between signed-out, locked and ready sessions. Each change replaces the client
 * or its tokens, the e-mail and the master key together under the state's lock and raises
 * generation by one. Activation first obtains an account-change hold, and a ready session also
 * settles the keyring before the state is touched. A marker in the local store records a sign-out
 * whose keyring item may have survived, and the next start checks it before reading that item.
 */
#include "auth/session_state.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "db/app_metadata.hpp"

#include <utility>

namespace hoardline {
namespace {

// An unreadable store counts as marked: a session the user may have signed out of is not worth the risk.
bool signed_out_session_marked(Connection& store) {
    Result<std::optional<std::string>> marker = get_app_metadata(store, SIGNED_OUT_SESSION_KEY);
    // Only the marker's presence counts; its value is never compared.
    return !marker || marker->has_value();
}

void clear_signed_out_marker(Connection& store) {
    if (Status cleared = delete_app_metadata(store, SIGNED_OUT_SESSION_KEY); !cleared) {
        log_message("auth", "could not clear the signed-out marker: {}", cleared.error().full_text());
    }
}

} // namespace

// Takes the AppState itself, so the caller must already hold the state's lock.
Status mark_signed_out_session(AppState& state) {
    Status marked = set_app_metadata(state.store, SIGNED_OUT_SESSION_KEY, "1");
    if (!marked) {
        return fail(std::move(marked.error()).context("Failed to record the sign-out in the local store"));
    }
    return {};
}

void restore_remembered_session(AppStateWrapper& state, SessionStorage& storage) {
    delete_legacy_credentials_file(storage);
    // The lock taken in this condition ends with it, so the keyring removal below runs without the
    // state's lock.
    if (signed_out_session_marked(state.lock()->store)) {
        // The user signed out but the keyring kept the item: never sign back in with it, only retry removing it.
        if (Status forgotten = forget_remembered_session(storage); !forgotten) {
            log_message("auth", "{}", forgotten.error().full_text());
            return;
        }
        // Cleared only once the item is confirmed gone. After a failed removal the marker stays,
        // and the next start tries again.
        clear_signed_out_marker(state.lock()->store);
        return;
    }
    bool keyring_locked = false;
    std::optional<RememberedSession> session = load_remembered_session(storage, &keyring_locked);
    if (!session) {
        // Tells a keyring that stayed locked apart from having nothing remembered.
        state.lock()->remembered_session_locked = keyring_locked;
        return;
    }
    auto locked = state.lock();
    set_access_token(locked->api_client, session->access_token);
    set_refresh_token(locked->api_client, session->refresh_token);
    locked->email = normalize_email(session->email);
    locked->master_key.emplace(session->master_key.bytes());
    locked->generation += 1;
}

// Makes the session ready. A refused hold or a failed save returns before the state changes, so
// the previous session stays as it was. A failed removal of the old item does not stop the
// sign-in.
Status activate_vault_session(AppStateWrapper& state, AuthParts& auth, ApiClient client, std::string_view email,
                              const VaultKey& master_key, bool remember) {
    const SessionTokens tokens = read_session_tokens(client);
    // Declared outside the block so that the hold outlives the state's lock and lasts until the
    // function returns, after the hooks have been told.
    std::unique_ptr<AccountChangeHold> change;
    {
        auto locked = state.lock();
        Result<std::unique_ptr<AccountChangeHold>> begun = begin_account_change_hold(auth.hooks);
        if (!begun) {
            return fail(std::move(begun.error()));
        }
        change = std::move(*begun);
    }
    // The keyring may ask the user to unlock it, for as long as they take: never under the state's lock. The hold
    // keeps any other account change out meanwhile.
    Status forgotten;
    if (remember) {
        const SessionStorageLock held(auth.remembered);
        Status saved = save_remembered_session(
            held, stored_session(std::string(email), tokens.access_token, tokens.refresh_token, master_key));
        if (!saved) {
            return fail(std::move(saved.error()));
        }
    } else {
        forgotten = forget_remembered_session(auth.remembered);
    }
    {
        auto locked = state.lock();
        // Also true after a successful save, since forgotten then keeps its initial success. The
        // marker must go in that case, or the next start would discard the session just saved.
        if (forgotten) {
            clear_signed_out_marker(locked->store);
        } else {
            // An older remembered session stays behind; the marker keeps the next start from using it.
            log_message("auth", "{}", forgotten.error().full_text());
            if (Status marked = mark_signed_out_session(*locked); !marked) {
                log_message("auth", "{}", marked.error().full_text());
            }
        }
        locked->api_client = std::move(client);
        locked->email = std::string(email);
        locked->master_key.emplace(master_key.bytes());
        locked->remembered_session_locked = false;
        locked->generation += 1;
    }
    // Emptied only after the state is ready, so an earlier failure keeps the pending step.
    auth.pending_vault.set(PendingVault{});
    notify_session_changed(auth.hooks);
    return {};
}

// Signs in with the vault still locked, so any earlier master key is dropped. Neither the keyring
// nor the pending slot is touched, which lets the whole change run under a single state lock.
Status activate_locked_session(AppStateWrapper& state, AuthParts& auth, ApiClient client, std::string_view email) {
    auto locked = state.lock();
    Result<std::unique_ptr<AccountChangeHold>> change = begin_account_change_hold(auth.hooks);
    if (!change) {
        return fail(std::move(change.error()));
    }
    locked->api_client = std::move(client);
    locked->email = std::string(email);
    locked->master_key.reset();
    locked->remembered_session_locked = false;
    locked->generation += 1;
    notify_session_changed(auth.hooks);
    return {};
}

Result<ApiClient> client_of_pending_session(AppStateWrapper& state, std::string_view session_token,
                                            std::string_view changed_text) {
    Result<ApiClient> client = api_client_from_state(state);
    // The access token identifies the sign-in that left the step pending. Another sign-in in
    // between gives a different token and the caller's own message, while a missing client passes
    // its error through.
    if (client && client->access_token() != session_token) {
        return fail(std::string(changed_text));
    }
    return client;
}

// Changes memory only: the keyring item and the sign-out marker are left to the caller, who must
// hold the state's lock.
void clear_signed_in_state(AppState& state) {
    clear_api_session(state.api_client);
    state.email.reset();
    state.master_key.reset();
    state.generation += 1;
}

} // namespace hoardline
