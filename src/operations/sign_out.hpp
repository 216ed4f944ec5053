#pragma once

#include "common/error.hpp"
#include "records/auth_results.hpp"
#include "state/app_state.hpp"

#include <string_view>

// Sign-out as a handshake: reserve it (new operations and account changes are kept out and the backups it
// would stop are listed), then abort it or confirm it. Confirming stops every backup short of its commit
// point, waits for all of them, and only then clears the session.
namespace hoardline {

namespace sign_out_texts {
inline constexpr std::string_view IN_PROGRESS = "Sign-out is already in progress";
inline constexpr std::string_view NOT_STOPPED = "Could not safely stop every backup. You are still signed in. {}";
} // namespace sign_out_texts

Result<LogoutPreparation> prepare_logout();
Status abort_logout(std::string_view token);
// Waits, without a time limit, for every operation it stops to end.
Result<LogoutResult> logout(AppStateWrapper& state, std::string_view token);

} // namespace hoardline
