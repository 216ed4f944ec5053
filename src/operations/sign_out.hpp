#pragma once

#include "common/error.hpp"
#include "operations/backup_operation_registry.hpp"
#include "records/auth_results.hpp"
#include "state/app_state.hpp"
#include "state/engine.hpp"

#include <string_view>

// Sign-out as a handshake: reserve it (new operations and account changes are kept out and the backups it
// would stop are listed), then abort it or confirm it. Confirming stops every backup short of its commit
// point, waits for all of them, and only then clears the session.
namespace hoardline {

namespace sign_out_texts {
inline constexpr std::string_view IN_PROGRESS = "Sign-out is already in progress";
inline constexpr std::string_view NOT_STOPPED = "Could not safely stop every backup. You are still signed in. {}";
inline constexpr std::string_view STILL_WAITING =
    "Sign-out is still waiting for {} to finish. You are still signed in; try again in a moment";
} // namespace sign_out_texts

Result<LogoutPreparation> prepare_logout(BackupOperationRegistry& registry);
Status abort_logout(BackupOperationRegistry& registry, std::string_view token);
// Stops the registered engine tasks too (not counted as backups), and waits for every operation and task it stops,
// and every backup past its commit point, to end: up to the registry's `sign_out_wait`, after which it answers
// STILL_WAITING with the labels of what has not ended (the user stays signed in). Clears the engine's pending vault
// step, remembered session and session caches with the session.
Result<LogoutResult> logout(AppStateWrapper& state, const Engine& engine, std::string_view token);

} // namespace hoardline
