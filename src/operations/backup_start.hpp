#pragma once

#include "common/error.hpp"
#include "operations/backup_context.hpp"
#include "operations/backup_operation_registry.hpp"
#include "state/app_state.hpp"

#include <string>

namespace hoardline {

// Re-checks the context and registers the run while the state's lock is held, so that no account
// change can slip in between the check and the registration.
Result<BackupOperationGuard> ensure_backup_account_unchanged(AppStateWrapper& state, BackupContext context,
                                                             std::string label, BackupOperationRegistry& registry);

// The quick backup's start: takes the context, then ensure_backup_account_unchanged.
Result<BackupOperationGuard> begin_backup_operation(AppStateWrapper& state, std::string label,
                                                    BackupOperationRegistry& registry);

} // namespace hoardline
