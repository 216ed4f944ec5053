#pragma once

#include "common/error.hpp"
#include "kopia/kopia_runner.hpp"
#include "kopia/restore_cancel.hpp"
#include "operations/backup_operation.hpp"
#include "operations/backup_operation_registry.hpp"
#include "state/app_handle.hpp"

#include <string>
#include <string_view>

namespace hoardline {

// What a registered backup hands to run_kopia_cancellable: a sign-out's cancellation kills Kopia, and a
// failure to stop it is kept as the operation's stop error, which then holds the sign-out back.
KopiaRunControl kopia_run_control(const BackupOperationPtr& operation);

// The same for an engine task (none: never cancelled), its time limits measured on the registry's clock.
KopiaRunControl engine_task_run_control(const BackupOperationPtr& task, const BackupOperationRegistry& registry);

// A managed-vault restore's work: an engine task, so that a sign-out stops it and waits for it, which the user's
// cancel for its restore key (cmd_cancel_restore) stops as well; `control` is what every Kopia run of the restore
// watches, and `task` what its connect takes. Registered before the restore takes its permit.
struct RestoreWork {
    EngineTaskGuard task;
    RestoreCancelHold cancel;
    KopiaRunControl control;
};
Result<RestoreWork> register_restore_work(const AppHandle& app, std::string label, std::string_view restore_key);

// True once the restore was stopped, by its cancel or a sign-out.
bool restore_work_stopped(const RestoreWork& work);

} // namespace hoardline
