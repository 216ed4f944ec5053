#pragma once

#include "backup/backup_run.hpp"
#include "db/backup_runs.hpp"
#include "kopia/snapshot_tasks.hpp"
#include "operations/backup_context.hpp"
#include "operations/backup_operation_registry.hpp"
#include "operations/repository_connection.hpp"
#include "state/app_handle.hpp"

#include <string>
#include <vector>

namespace hoardline {

// A backup run's note in the store, written before Kopia starts so that what Kopia saves for the run can be found
// again by the run's tag should the program die with it. The run drops the note when it ends; a run whose rollback
// failed leaves it marked abandoned, so that the next connect finishes the rollback. A store failure is only logged:
// the backup itself does not depend on the note.
class BackupRunNote {
public:
    BackupRunNote(AppStateWrapper& state, std::string run_id, std::string owner_account,
                  const std::vector<std::string>& sources);
    BackupRunNote(const BackupRunNote&) = delete;
    BackupRunNote& operator=(const BackupRunNote&) = delete;
    ~BackupRunNote();

    const std::string& run_id() const { return trace_.run_id; }
    // What finds the run's snapshots again: its tag, and its sources with the moment it was noted.
    const SnapshotRunTrace& trace() const { return trace_; }
    // Some snapshot of the run may still be in the repository without its catalogue entry.
    void rollback_failed() { settled_ = false; }

private:
    AppStateWrapper& state_;
    SnapshotRunTrace trace_;
    bool settled_ = true;
};

// How a managed run takes back what it saved, over its session: a snapshot removed with Kopia (and its catalogue
// entry when `remove_manifest_entry`); one that stays leaves the run's note to the next connect.
RunRollback managed_run_rollback(const AppHandle& app, const BackupOperationGuard& guard, BackupRunNote& note,
                                 const RepoSession& session, bool remove_manifest_entry);

// After a backup's connect, before its own snapshot: every snapshot of an abandoned run of this account that the
// catalogue does not list (tagged with the run, or an incomplete checkpoint of its sources since it started) is
// deleted with Kopia, and the note of a run left with nothing unlisted is dropped. A
// snapshot the catalogue lists is never deleted; a failure (the catalogue, Kopia) keeps the note for the next
// connect and is only logged.
void remove_abandoned_backup_snapshots(const AppHandle& app, const BackupContext& context,
                                       const ConnectedRepository& connected);

// At start-up, before any command runs: the runs still noted were those of an earlier start.
void abandon_earlier_backup_runs(AppStateWrapper& state);

} // namespace hoardline
