#pragma once

#include "api/api_client.hpp"
#include "auth/auth_parts.hpp"
#include "auth/vault_crypto_secrets.hpp"
#include "common/error.hpp"
#include "state/app_state.hpp"

#include <string_view>

// The operations that install a signed-in session in the application state. Lock order: the state lock,
// then the account-change guard, then the session storage lock; the pending vault lock only after the state
// lock is released.
namespace hoardline {

// Start-up, before the state is shared: installs the remembered session, if any, without a network call.
// Every failure leaves the state signed out; a keyring that stayed locked is noted for the page to explain.
// A session marked as signed out of is never installed: its removal is retried, and the mark cleared once it
// succeeds.
void restore_remembered_session(AppStateWrapper& state, SessionStorage& storage);

// The vault is open: installs the sign-in's client, the e-mail and the key, keeps or forgets the remembered
// session by `remember`, empties the pending vault step and the session caches. Refused, with nothing
// changed, while operations run or a sign-out is pending, or when the session cannot be remembered.
Status activate_vault_session(AppStateWrapper& state, AuthParts& auth, ApiClient client, std::string_view email,
                              const VaultKey& master_key, bool remember);

// Signed in with the vault locked: the client and e-mail installed, no key. The remembered session and the
// pending vault step are left to the caller.
Status activate_locked_session(AppStateWrapper& state, AuthParts& auth, ApiClient client, std::string_view email);

// A copy of the state's client while it still holds the session that left a vault step pending; otherwise
// `changed_text`.
Result<ApiClient> client_of_pending_session(AppStateWrapper& state, std::string_view session_token,
                                            std::string_view changed_text);

// Records in the store that the keyring may still hold a session the user left, so that no start installs it.
// The next sign-in that leaves the keyring clean (saved or removed) clears the mark. The caller holds the lock.
Status mark_signed_out_session(AppState& state);

// Signs the state out in memory: no tokens, no e-mail, no key, the generation raised.
void clear_signed_in_state(AppState& state);

} // namespace hoardline
