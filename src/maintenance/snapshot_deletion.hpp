#pragma once

#include "common/error.hpp"
#include "operations/backup_context.hpp"
#include "operations/backup_operation_registry.hpp"
#include "records/repo_session.hpp"
#include "runtime/engine_lock.hpp"
#include "state/app_handle.hpp"

#include <string_view>

namespace hoardline {

inline constexpr std::string_view MANIFEST_NOT_SYNCED_AFTER_DELETE =
    "Snapshot was deleted, but its server manifest could not be synchronized";

// Takes the signed-in account's context under the state's lock, then delete_snapshot_and_sync.
Status delete_snapshot_for_account(const AppHandle& app, const SharedPermit& permit, AppStateWrapper& state,
                                   std::string_view snapshot_id, const BackupOperationPtr& stop = nullptr);

inline constexpr std::string_view DELETION_TASK_LABEL = "Snapshot deletion";

// One "delete" job: the account re-checked, the repository connected, Kopia's delete (a snapshot Kopia no
// longer finds counts as deleted), then the catalogue entry removed. Needs the caller's shared permit; a caller
// that registered an engine task before taking it passes it as `stop`, and a sign-out then stops the Kopia runs.
// Kopia's runs are killed at their time limits either way. A Kopia that failed or was stopped is followed by a look at
// the repository: a snapshot it removed before that is gone, and its entry is removed all the same.
Status delete_snapshot_and_sync(const AppHandle& app, const SharedPermit& permit, const BackupContext& context,
                                std::string_view snapshot_id, const BackupOperationPtr& stop = nullptr);

// The step of a rollback whose catalogue entry could not be removed: its snapshot then stays for the next backup's
// clean-up, which removes a run's snapshots once the catalogue does not list them.
inline constexpr std::string_view CANCELLED_ENTRY_KEPT =
    "The cancelled snapshot's catalogue entry could not be removed; the next backup removes the snapshot";

// The rollback of a backup run's own snapshot over the run's session: no job, no event, no account check. When
// asked to, the catalogue entry is removed first, then the snapshot. Any failure reads "BACKUP_CANCEL_FAILED: {step}"
// over Kopia's or the catalogue's error and, when a sign-out cancelled the run, the step becomes the operation's stop
// message.
Status cleanup_cancelled_snapshot(const AppHandle& app, const BackupOperationGuard& guard, const RepoSession& session,
                                  std::string_view snapshot_id, bool remove_manifest_entry);

} // namespace hoardline
