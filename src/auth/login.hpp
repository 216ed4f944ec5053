#pragma once

#include "auth/auth_parts.hpp"
#include "common/error.hpp"
#include "records/auth_results.hpp"
#include "state/app_state.hpp"

#include <string_view>

namespace hoardline {

// Signs in and brings the vault to ready, locked (a pending unlock) or a new envelope waiting for its
// recovery key to be confirmed. The state changes only at the end, and only on success.
Result<LoginResult> login(AppStateWrapper& state, AuthParts& auth, std::string_view email, std::string_view password,
                          bool remember);

// The "ready" answer of an envelope vault.
LoginResult vault_ready_result(std::string email);

} // namespace hoardline
