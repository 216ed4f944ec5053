#pragma once

#include "kopia/kopia_runner.hpp"
#include "operations/backup_operation.hpp"
#include "operations/backup_operation_registry.hpp"

namespace hoardline {

// What a registered backup hands to run_kopia_cancellable: a sign-out's cancellation kills Kopia, and a
// failure to stop it is kept as the operation's stop error, which then holds the sign-out back.
KopiaRunControl kopia_run_control(const BackupOperationPtr& operation);

// The same for an engine task (none: never cancelled), its time limits measured on the registry's clock.
KopiaRunControl engine_task_run_control(const BackupOperationPtr& task, const BackupOperationRegistry& registry);

} // namespace hoardline
