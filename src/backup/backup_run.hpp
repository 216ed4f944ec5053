#pragma once

#include "api/operation_tracker.hpp"
#include "common/error.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/snapshot_tasks.hpp"
#include "operations/backup_operation_registry.hpp"
#include "operations/progress_guard.hpp"
#include "operations/repository_connection.hpp"
#include "records/kopia_snapshot.hpp"
#include "runtime/engine_lock.hpp"
#include "state/app_handle.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// One event of a run: its "backup-progress" text and, on a database's road, its "database-progress" text.
struct BackupRunStep {
    std::string_view stage;
    double progress = 0.0;
    std::string_view text;
    std::string_view side_text;
};

// What a road into the managed vault says that another does not.
struct BackupRunRoad {
    std::string_view failure_code;                  // the job's code when the run fails
    std::optional<std::string> database_profile_id; // "database-progress" events beside the backup's
    BackupRunStep connecting;
    BackupRunStep done;
    BackupRunStep cancelled;
    std::string_view failed_side_text; // a failed run's "database-progress" text; its backup text is the error
};

// What a run that got to its commit point made.
struct BackupRunOutcome {
    std::string snapshot_id;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    // A customer vault's "done" text; the managed roads announce their road's own.
    std::string done_text;
};

// One backup run of a registered operation, on every road: the one cancel check, the one commit point and the one
// end of the run. Into the managed vault it also reports the job the service sees, arms the progress guard
// (declared after the job, so its event goes out before the job's failure), sends every step's events under the
// job's id and asks the service for its retention after a success. A customer vault's run reports nothing on the
// way; its end is one "done" event under the new restore point's id.
class BackupRun {
public:
    BackupRun(const BackupRun&) = delete;
    BackupRun& operator=(const BackupRun&) = delete;

    const BackupOperationGuard& guard() const { return guard_; }
    // The managed vault's folder for the run, normalised; empty on a customer vault.
    const std::string& folder() const;
    void enter(JobPhase phase);
    void step(const BackupRunStep& step) const;
    // The sign-out's text when the operation was cancelled.
    Status still_live() const;
    // Unless cancelled, the connect to the managed repository in the job's "repository_connect" phase.
    Result<ConnectedRepository> connect();
    // The commit point: from here on a sign-out waits for the run instead of stopping it. Refused when a sign-out
    // came first; the caller then rolls back what the run saved.
    Status commit();

private:
    struct Report {
        std::string job_id;
        std::string folder;
        BackupRunRoad road;
        OperationTracker tracker;
        ProgressGuard progress;
    };

    BackupRun(const AppHandle& app, const BackupOperationGuard& guard);
    friend Result<std::string> run_managed_backup(const AppHandle&, const BackupOperationGuard&, std::string_view,
                                                  std::string_view, BackupRunRoad,
                                                  const std::function<Result<BackupRunOutcome>(BackupRun&)>&);
    friend Result<std::string> run_customer_vault_backup(const AppHandle&, const BackupOperationGuard&,
                                                         const std::function<Result<BackupRunOutcome>(BackupRun&)>&);

    Result<std::string> finish(Result<BackupRunOutcome> outcome);

    const AppHandle& app_;
    const BackupOperationGuard& guard_;
    std::optional<Report> report_; // the managed vault's
};

// A managed road's run from the job's start to its end, `body` from the connect to the commit point: "succeeded" with
// the outcome's size, the service's retention enforced and a storage reclaim queued when it asks for one;
// "cancelled" when a sign-out stopped it; else "failed" with the road's code. Returns the new snapshot's identifier.
Result<std::string> run_managed_backup(const AppHandle& app, const BackupOperationGuard& guard,
                                       std::string_view trigger, std::string_view folder, BackupRunRoad road,
                                       const std::function<Result<BackupRunOutcome>(BackupRun&)>& body);

// A customer vault's run, `body` from the connect to the commit point, announced by one "done" event with the
// outcome's text under the new restore point's id, and by nothing on failure. Returns the restore point's id.
Result<std::string> run_customer_vault_backup(const AppHandle& app, const BackupOperationGuard& guard,
                                              const std::function<Result<BackupRunOutcome>(BackupRun&)>& body);

// `run` under a shared engine permit taken without waiting, then the operation marked finished once the permit is
// released, so that a waiting sign-out finds the engine free.
Result<std::string> run_under_engine_permit(const AppHandle& app, const BackupOperationGuard& guard,
                                            const std::function<Result<std::string>(const SharedPermit&)>& run);

// The snapshots a run left, to roll back: the one Kopia printed (none when empty), then each other one once.
std::vector<std::string> run_snapshot_ids(const std::string& printed, const std::vector<KopiaSnapshot>& left);

// `remove` for each of `ids`, also after one could not be removed; the first failure is the answer.
Status remove_run_snapshots(const std::vector<std::string>& ids,
                            const std::function<Status(const std::string&)>& remove);

// How a road takes back what a run saved: one snapshot removed, and what to do when one stays.
struct RunRollback {
    std::function<Status(const std::string& id)> remove;
    // None: nothing finds what stayed again, and the log is all that tells of it.
    std::function<void()> left_behind;
};

// Every road's rollback of a run that cannot complete, and the run's answer then. Each of `ids` is removed, each
// tried even after one could not be. The run's own reason stays its answer, kind and all: the user learns why the
// backup did not complete, and a run that sign-out stopped stays a cancelled run, not a failed one, because a
// clean-up that failed changes neither. `rolled_back`, a text saying that the run was undone, wraps the reason only
// when everything was removed. A failed rollback is logged and handed to the road's `left_behind` (on the managed
// vault the run's note, which the next connect finishes; a sign-out learns of it from the operation's stop error).
Error roll_back_run(const std::vector<std::string>& ids, const RunRollback& rollback, Error reason,
                    std::string_view rolled_back = {});

// roll_back_run over what the run left as `trace` finds it (its tagged snapshots and Kopia's checkpoints of its
// sources since it began), `printed`, the snapshot Kopia printed, first. A lookup that fails leaves the rest to
// `left_behind` too. Blocking.
Error roll_back_traced_run(const KopiaHost& host, const SnapshotRunTrace& trace, std::string_view password,
                           const RepoSession& session, const std::string& printed, const RunRollback& rollback,
                           Error reason, std::string_view rolled_back = {});

} // namespace hoardline
