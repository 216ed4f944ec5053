#pragma once

#include "common/error.hpp"
#include "operations/backup_context.hpp"
#include "operations/engine_gates.hpp"
#include "runtime/engine_lock.hpp"
#include "state/app_state.hpp"

namespace hoardline {

// The signed-in account's backup context, taken under the state's lock and released before any wait:
// "Sign in before starting a backup" or "Backup encryption key is unavailable" otherwise.
inline Result<BackupContext> signed_in_backup_context(AppStateWrapper& state) {
    auto guard = state.lock();
    return backup_context(*guard);
}

// Shared engine work for the signed-in account: the permit taken without waiting (the engine-busy text
// otherwise), then the backup context. The permit goes back when the value does.
struct SharedEngineWork {
    SharedPermit permit;
    BackupContext context;
};

inline Result<SharedEngineWork> begin_shared_engine_work(AppStateWrapper& state, EngineLock& lock) {
    auto permit = try_engine_work(lock);
    if (!permit) {
        return fail(std::move(permit.error()));
    }
    auto context = signed_in_backup_context(state);
    if (!context) {
        return fail(std::move(context.error()));
    }
    return SharedEngineWork{std::move(*permit), std::move(*context)};
}

} // namespace hoardline
