#pragma once

#include "common/error.hpp"
#include "databases/database_tool_command.hpp"
#include "operations/backup_context.hpp"
#include "operations/backup_operation_registry.hpp"
#include "records/database_profile.hpp"
#include "runtime/engine_lock.hpp"
#include "state/app_handle.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace hoardline {

inline constexpr std::string_view DATABASE_MANUAL_TRIGGER = "database_manual";
inline constexpr std::string_view DATABASE_SCHEDULED_TRIGGER = "database_scheduled";

// Before a dump: the connection test with the client tool, then the dump command for the databases it found.
// Both tool runs stop when the operation is cancelled by a sign-out. Blocking.
Result<DatabaseToolCommand> database_preflight_task(const DatabaseProfile& profile, const std::string& password,
                                                    const BackupOperation& operation);

// One dump streamed into one snapshot of the managed vault, for an operation the caller registered under the
// caller's shared permit: job report, "backup-progress" and "database-progress" events, the catalogue entry and
// the commit point. Nothing it made stays when the run fails: a snapshot Kopia saved from a dump that failed or
// was stopped, or one the catalogue could not take, is deleted again. Returns the snapshot's identifier.
struct DatabaseBackupRequest {
    DatabaseToolCommand dump;
    std::string stdin_file_name; // the dump's name in the snapshot
    std::string profile_id;
    std::string profile_name;
    std::string trigger;
    std::string folder;
    std::optional<std::int64_t> keep_latest; // the profile's retention, for its catalogue entry
};
Result<std::string> run_database_snapshot(const AppHandle& app, const SharedPermit& permit,
                                          const BackupOperationGuard& guard, const DatabaseBackupRequest& request);

// A database profile's run into the managed vault for `context`'s account: registered as "Database backup", the
// pre-backup maintenance, a shared permit, the profile reloaded, its folder settled with the service, pruning before
// and after, the stored password, the preflight, the snapshot and the run's times recorded; the operation marked
// finished at the end.
Result<std::string> run_database_profile(const AppHandle& app, const BackupContext& context,
                                         const std::string& profile_id, const std::string& trigger);

// The user's "Run now": the profile claimed, the run, and the end of a manual run.
Result<std::string> run_database_profile_now(const AppHandle& app, const std::string& profile_id);

} // namespace hoardline
