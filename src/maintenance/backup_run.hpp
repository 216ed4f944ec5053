#pragma once

#include "api/operation_tracker.hpp"
#include "common/error.hpp"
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
};

// One run into the managed vault for a registered operation: the job the service sees, the progress guard
// declared after it (its event goes out before the job's failure), the folder normalised, and the run's end.
class BackupRun {
public:
    BackupRun(const BackupRun&) = delete;
    BackupRun& operator=(const BackupRun&) = delete;

    const std::string& job_id() const { return job_id_; }
    const std::string& folder() const { return folder_; }
    const BackupOperationGuard& guard() const { return guard_; }
    void enter(JobPhase phase);
    void step(const BackupRunStep& step) const;
    // The sign-out's text when the operation was cancelled.
    Status still_live() const;
    // Unless cancelled, the connect to the managed repository in the job's "repository_connect" phase.
    Result<ConnectedRepository> connect();

private:
    BackupRun(const AppHandle& app, const BackupOperationGuard& guard, std::string job_id, std::string folder,
              OperationTracker tracker, BackupRunRoad road);
    friend Result<std::string> run_managed_backup(const AppHandle&, const BackupOperationGuard&, std::string_view,
                                                  std::string_view, BackupRunRoad,
                                                  const std::function<Result<BackupRunOutcome>(BackupRun&)>&);

    Result<std::string> finish(Result<BackupRunOutcome> outcome);

    const AppHandle& app_;
    const BackupOperationGuard& guard_;
    std::string job_id_;
    std::string folder_;
    BackupRunRoad road_;
    OperationTracker tracker_;
    ProgressGuard progress_;
};

// A road's run from the job's start to its end, `body` from the connect to the commit point: "succeeded" with the
// outcome's size, the service's retention enforced and a storage reclaim queued when it asks for one; "cancelled"
// when a sign-out stopped it; else "failed" with the road's code. Returns the new snapshot's identifier.
Result<std::string> run_managed_backup(const AppHandle& app, const BackupOperationGuard& guard,
                                       std::string_view trigger, std::string_view folder, BackupRunRoad road,
                                       const std::function<Result<BackupRunOutcome>(BackupRun&)>& body);

// `run` under a shared engine permit taken without waiting, then the operation marked finished once the permit is
// released, so that a waiting sign-out finds the engine free.
Result<std::string> run_under_engine_permit(const AppHandle& app, const BackupOperationGuard& guard,
                                            const std::function<Result<std::string>(const SharedPermit&)>& run);

// The snapshots a run left, to roll back: the one Kopia printed (none when empty), then each other one once.
std::vector<std::string> run_snapshot_ids(const std::string& printed, const std::vector<KopiaSnapshot>& left);

// Every road's rollback of a run's snapshots: `remove` for each, also after one could not be removed unless
// `stop_at_first_failure`; the first failure is the answer.
Status remove_run_snapshots(const std::vector<std::string>& ids,
                            const std::function<Status(const std::string&)>& remove,
                            bool stop_at_first_failure = false);

} // namespace hoardline
