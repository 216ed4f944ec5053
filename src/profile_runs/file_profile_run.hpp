#pragma once

#include "common/error.hpp"
#include "operations/backup_context.hpp"
#include "operations/backup_operation_registry.hpp"
#include "runtime/engine_lock.hpp"
#include "state/app_handle.hpp"

#include <string>

namespace hoardline {

// The whole managed-vault run of a file profile for `context`'s account: registered as "Backup profile", the
// pre-backup maintenance, a shared permit tried; then the profile reloaded for the operation's owner, the folder the
// service assigns stored, the source checked, the profile's old snapshots pruned to its retention before and after
// the snapshot run, the service's retention enforced, and the run's times written. The new snapshot's id.
Result<std::string> run_managed_file_profile(const AppHandle& app, const BackupContext& context,
                                             const std::string& profile_id, const std::string& trigger);

} // namespace hoardline
