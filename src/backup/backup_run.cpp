/*
 * Carries a backup from its start to its reported end and holds the rollback helpers for runs that
 * cannot complete. A run entry point builds a BackupRun, calls the body with it and passes the
 * body's outcome to finish. Whether report_ is set decides how the run behaves: with it, phases,
 * progress and the job's end are reported; without it, enter and step do nothing and finish
 * announces success alone. The body is expected to connect, save and commit through the BackupRun,
 * and to roll back what it saved before it returns an error.
 */
#include "backup/backup_run.hpp"

#include "api/catalogue_requests.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "kopia/backup_folder.hpp"
#include "kopia/progress_emitters.hpp"
#include "maintenance/storage_cleanup.hpp"
#include "operations/backup_context.hpp"
#include "operations/backup_operation.hpp"
#include "operations/engine_gates.hpp"

#include <algorithm>
#include <utility>

namespace hoardline {

BackupRun::BackupRun(const AppHandle& app, const BackupOperationGuard& guard) : app_(app), guard_(guard) {}

// The static empty string gives the reference something lasting to point to when there is no
// report.
const std::string& BackupRun::folder() const {
    static const std::string none;
    return report_ ? report_->folder : none;
}

void BackupRun::enter(JobPhase phase) {
    if (report_) {
        operation_tracker_set_phase(report_->tracker, phase);
    }
}

// Both events share stage and progress but not text, and the database event goes out when the road
// names a profile.
void BackupRun::step(const BackupRunStep& step) const {
    if (!report_) {
        return;
    }
    emit_backup_progress(*app_.events, report_->job_id, step.stage, step.progress, step.text);
    if (report_->road.database_profile_id) {
        emit_database_progress(*app_.events, *report_->road.database_profile_id, step.stage, step.progress,
                               step.side_text);
    }
}

// The error kind matters as much as the text: finish uses it to record a cancelled job instead of
// a failed one.
Status BackupRun::still_live() const {
    if (operation_cancelled(guard_.operation())) {
        return fail(ErrorKind::BackupCancelled, std::string(BACKUP_CANCELLED_BY_SIGN_OUT));
    }
    return {};
}

// A cancelled operation is turned away before the job enters the connect phase, so callers that
// reconnect in mid-run get a cancel check as well.
Result<ConnectedRepository> BackupRun::connect() {
    if (Status live = still_live(); !live) {
        return fail(std::move(live.error()));
    }
    enter(JobPhase::RepositoryConnect);
    return connect_repository(app_, guard_.context(), "backup", std::nullopt, guard_.shared_operation());
}

Status BackupRun::commit() {
    return mark_operation_committed(guard_.operation());
}

// Ends the run one way for each outcome. Without a report, an error is handed back silently and a
// success sends its one event. With a report, the closing step goes out, the tracker gets its
// final status and the progress guard is disarmed, since the run has announced its own end.
Result<std::string> BackupRun::finish(Result<BackupRunOutcome> outcome) {
    if (!report_) {
        if (!outcome) {
            return fail(std::move(outcome.error()));
        }
        emit_backup_progress(*app_.events, outcome->snapshot_id, "done", 1.0, outcome->done_text);
        return std::move(outcome->snapshot_id);
    }
    Report& report = *report_;
    if (outcome) {
        step(report.road.done);
        report.progress.disarm();
        operation_tracker_finish(report.tracker, JobStatus::Succeeded, JobPhase::Completed, outcome->bytes,
                                 outcome->files, std::nullopt, std::nullopt);
        // The backup already counts as succeeded, so a failed retention request or a storage
        // cleanup that cannot be queued does not change the answer.
        auto retention = api_enforce_retention(guard_.context().api_client);
        if (retention && retention->maintenance_recommended) {
            static_cast<void>(queue_storage_cleanup(app_));
        }
        return std::move(outcome->snapshot_id);
    }
    Error error = std::move(outcome.error());
    // Tested before the general failure below, which would otherwise record a sign-out under the
    // road's failure code.
    if (is_backup_cancelled(error)) {
        step(report.road.cancelled);
        report.progress.disarm();
        operation_tracker_finish(report.tracker, JobStatus::Cancelled, JobPhase::Cancelled, std::nullopt, std::nullopt,
                                 "user_logout", std::nullopt);
        return fail(std::move(error));
    }
    // Kept in a named string because the step holds mere views of its text.
    const std::string text = error.full_text();
    step({.stage = "error", .progress = 0.0, .text = text, .side_text = report.road.failed_side_text});
    operation_tracker_fail_with_error(report.tracker, std::string(report.road.failure_code), error);
    report.progress.disarm();
    return fail(std::move(error));
}

Result<std::string> run_managed_backup(const AppHandle& app, const BackupOperationGuard& guard,
                                       std::string_view trigger, std::string_view folder, BackupRunRoad road,
                                       const std::function<Result<BackupRunOutcome>(BackupRun&)>& body) {
    // The folder and the job id are settled before the tracker starts, so a folder that cannot be
    // normalised leaves no job behind.
    auto normal = normalize_backup_folder(folder);
    if (!normal) {
        return fail(std::move(normal.error()));
    }
    auto job_id = new_uuid_v4();
    if (!job_id) {
        return fail(std::move(job_id.error()));
    }
    const BackupContext& context = guard.context();
    OperationTracker tracker =
        operation_tracker_start(context.api_client, *job_id, "backup", std::string(trigger), context.owner_account,
                                default_tracker_environment(*app.engine->reports, *app.engine->backup_health));
    BackupRun run(app, guard);
    // Built before the next statement moves job_id into the report.
    ProgressGuard progress(*job_id, app.events, false);
    // Filling report_ is what makes this a managed run, so it has to come before the first step,
    // which would otherwise be silent.
    run.report_.emplace(BackupRun::Report{.job_id = std::move(*job_id),
                                          .folder = std::move(*normal),
                                          .road = std::move(road),
                                          .tracker = std::move(tracker),
                                          .progress = std::move(progress)});
    run.step(run.report_->road.connecting);
    return run.finish(body(run));
}

Result<std::string> run_customer_vault_backup(const AppHandle& app, const BackupOperationGuard& guard,
                                              const std::function<Result<BackupRunOutcome>(BackupRun&)>& body) {
    BackupRun run(app, guard);
    return run.finish(body(run));
}

Result<std::string> run_under_engine_permit(const AppHandle& app, const BackupOperationGuard& guard,
                                            const std::function<Result<std::string>(const SharedPermit&)>& run) {
    // The lambda sets the permit's lifetime: it is released on return, whether the run succeeded
    // or failed. When no permit is to be had, the run is not called, yet the operation is still
    // marked finished below.
    Result<std::string> result = [&]() -> Result<std::string> {
        auto permit = try_engine_work(*app.engine->lock);
        if (!permit) {
            return fail(std::move(permit.error()));
        }
        return run(*permit);
    }();
    // The engine permit is gone before a waiting sign-out is woken, so it finds the engine free.
    mark_operation_finished(guard);
    return result;
}

// Keeps the printed snapshot in front and drops repeats. With "b" printed and "a", "b", "c" left,
// the result is "b", "a", "c".
std::vector<std::string> run_snapshot_ids(const std::string& printed, const std::vector<KopiaSnapshot>& left) {
    std::vector<std::string> ids;
    if (!printed.empty()) {
        ids.push_back(printed);
    }
    for (const auto& snapshot : left) {
        if (std::ranges::find(ids, snapshot.id) == ids.end()) {
            ids.push_back(snapshot.id);
        }
    }
    return ids;
}

Status remove_run_snapshots(const std::vector<std::string>& ids,
                            const std::function<Status(const std::string&)>& remove) {
    // Starts out as success and takes the first failure, after which the test on it keeps later
    // ones out. If "b" and "c" of "a", "b", "c" fail, all three are tried and the error of "b" is
    // returned.
    Status first;
    for (const auto& id : ids) {
        Status removed = remove(id);
        if (!removed && first) {
            first = std::move(removed);
        }
    }
    return first;
}

Error roll_back_run(const std::vector<std::string>& ids, const RunRollback& rollback, Error reason,
                    std::string_view rolled_back) {
    Status removed = remove_run_snapshots(ids, rollback.remove);
    // An empty list of ids counts as removed too, so a run that saved nothing can still get the
    // rolled_back text.
    if (removed) {
        return rolled_back.empty() ? std::move(reason) : std::move(reason).context(std::string(rolled_back));
    }
    log_message("backup", "what a backup that did not complete saved stays for now: {}", removed.error().full_text());
    if (rollback.left_behind) {
        rollback.left_behind();
    }
    return reason;
}

Error roll_back_traced_run(const KopiaHost& host, const SnapshotRunTrace& trace, std::string_view password,
                           const RepoSession& session, const std::string& printed, const RunRollback& rollback,
                           Error reason, std::string_view rolled_back) {
    auto left = snapshots_left_by_run(host, trace, password, session);
    // A failed lookup does not end the rollback: the printed snapshot, if there is one, is still
    // removed, while left_behind is told that others may remain.
    if (!left) {
        log_message("backup", "the snapshots a backup that did not complete left could not be looked up: {}",
                    left.error().full_text());
        if (rollback.left_behind) {
            rollback.left_behind();
        }
    }
    return roll_back_run(run_snapshot_ids(printed, left ? *left : std::vector<KopiaSnapshot>{}), rollback,
                         std::move(reason), rolled_back);
}

} // namespace hoardline
