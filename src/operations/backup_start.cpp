/*
 * Starts a backup run in two stages: it takes the account's context under the state's lock, then
 * checks that context against the current identity and registers the run under a second hold of
 * the lock. A mismatch fails before anything is registered.
 */
#include "operations/backup_start.hpp"

namespace hoardline {

Result<BackupOperationGuard> ensure_backup_account_unchanged(AppStateWrapper& state, BackupContext context,
                                                             std::string label, BackupOperationRegistry& registry) {
    // The state's lock is held across the registration (state, then registry: the only lock order).
    auto locked = state.lock();
    if (!context_matches_identity(context, current_account_identity(*locked))) {
        return fail(std::string(ACCOUNT_CHANGED_BEFORE_BACKUP));
    }
    return register_backup_operation(registry, std::move(context), std::move(label));
}

Result<BackupOperationGuard> begin_backup_operation(AppStateWrapper& state, std::string label,
                                                    BackupOperationRegistry& registry) {
    // The temporary guard is dropped at the end of this statement, because the call below locks
    // the state again.
    Result<BackupContext> context = backup_context(*state.lock());
    if (!context) {
        return fail(std::move(context.error()));
    }
    return ensure_backup_account_unchanged(state, std::move(*context), std::move(label), registry);
}

} // namespace hoardline
