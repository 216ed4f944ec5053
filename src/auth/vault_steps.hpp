#pragma once

#include "auth/auth_parts.hpp"
#include "common/error.hpp"
#include "records/auth_results.hpp"
#include "state/app_state.hpp"

#include <string_view>

// The commands that complete or drop the vault step a sign-in left pending.
namespace hoardline {

namespace unlock_methods {
inline constexpr std::string_view VAULT_PASSWORD = "vault_password";
inline constexpr std::string_view VAULT_RECOVERY_KEY = "vault_recovery_key";
} // namespace unlock_methods

// Proves the held recovery key opens the held envelope, writes the envelope to the service (checked by the
// account password there) and unlocks the vault.
Result<LoginResult> confirm_vault_recovery_key(AppStateWrapper& state, AuthParts& auth,
                                               std::string_view account_password, bool acknowledged);

// Opens a locked vault with the previous vault password or the recovery key, after signing in again with
// the account password; an envelope's password slot then moves to the account password.
Result<LoginResult> unlock_vault(AppStateWrapper& state, AuthParts& auth, std::string_view method,
                                 std::string_view secret, std::string_view account_password);

// Drops the locked session in memory and the pending step; the remembered session stays.
Status abandon_vault_unlock(AppStateWrapper& state, AuthParts& auth);

} // namespace hoardline
