/*
 * Carries one backup from the start of its job to its reported end, and rolls back the snapshots a
 * run leaves behind. run_managed_backup checks the folder, starts the job's tracker, builds a
 * BackupRun and passes it to the caller's body; whatever the body returns goes through finish,
 * which sends the last progress event, closes the tracker and hands on the snapshot identifier or
 * the error. The remaining functions stand apart from that path: one holds the engine permit
 * around a run, the others collect and remove snapshots.
 */
#include "maintenance/backup_run.hpp"

#include "api/catalogue_requests.hpp"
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

// progress_ reads the member job_id_, because the parameter of the same name has already been
// moved from. This relies on job_id_ being declared before progress_, as members are initialised
// in declaration order.
BackupRun::BackupRun(const AppHandle& app, const BackupOperationGuard& guard, std::string job_id, std::string folder,
                     OperationTracker tracker, BackupRunRoad road)
    : app_(app), guard_(guard), job_id_(std::move(job_id)), folder_(std::move(folder)), road_(std::move(road)),
      tracker_(std::move(tracker)), progress_(job_id_, app.events, false) {}

void BackupRun::enter(JobPhase phase) {
    operation_tracker_set_phase(tracker_, phase);
}

void BackupRun::step(const BackupRunStep& step) const {
    emit_backup_progress(*app_.events, job_id_, step.stage, step.progress, step.text);
    // A road without a database profile sends only the backup event, so its side texts are never
    // used.
    if (road_.database_profile_id) {
        emit_database_progress(*app_.events, *road_.database_profile_id, step.stage, step.progress, step.side_text);
    }
}

Status BackupRun::still_live() const {
    if (operation_cancelled(guard_.operation())) {
        return fail(ErrorKind::BackupCancelled, std::string(BACKUP_CANCELLED_BY_SIGN_OUT));
    }
    return {};
}

Result<ConnectedRepository> BackupRun::connect() {
    if (Status live = still_live(); !live) {
        return fail(std::move(live.error()));
    }
    enter(JobPhase::RepositoryConnect);
    return connect_repository(app_, guard_.context(), "backup", std::nullopt, guard_.shared_operation());
}

// Chooses one of three ends from the body's result: success, cancellation by sign-out, or failure.
// In each one the closing event is sent by hand and the guard disarmed, so that the guard adds no
// event of its own when the run is destroyed.
Result<std::string> BackupRun::finish(Result<BackupRunOutcome> outcome) {
    if (outcome) {
        step(road_.done);
        progress_.disarm();
        operation_tracker_finish(tracker_, JobStatus::Succeeded, JobPhase::Completed, outcome->bytes, outcome->files,
                                 std::nullopt, std::nullopt);
        // The snapshot is committed and the job closed by now, so a failed retention request or
        // cleanup queueing leaves the result a success.
        auto retention = api_enforce_retention(guard_.context().api_client);
        if (retention && retention->maintenance_recommended) {
            static_cast<void>(queue_storage_cleanup(app_));
        }
        return std::move(outcome->snapshot_id);
    }
    Error error = std::move(outcome.error());
    if (is_backup_cancelled(error)) {
        step(road_.cancelled);
        progress_.disarm();
        operation_tracker_finish(tracker_, JobStatus::Cancelled, JobPhase::Cancelled, std::nullopt, std::nullopt,
                                 "user_logout", std::nullopt);
        return fail(std::move(error));
    }
    // The step only holds views, so the text needs a named string that outlives the call.
    const std::string text = error.full_text();
    step({.stage = "error", .progress = 0.0, .text = text, .side_text = road_.failed_side_text});
    operation_tracker_fail_with_error(tracker_, std::string(road_.failure_code), error);
    progress_.disarm();
    return fail(std::move(error));
}

Result<std::string> run_managed_backup(const AppHandle& app, const BackupOperationGuard& guard,
                                       std::string_view trigger, std::string_view folder, BackupRunRoad road,
                                       const std::function<Result<BackupRunOutcome>(BackupRun&)>& body) {
    // The folder and the identifier are settled before the tracker starts, so a failure in either
    // returns without a job having been started or an event sent.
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
    BackupRun run(app, guard, std::move(*job_id), std::move(*normal), std::move(tracker), std::move(road));
    run.step(run.road_.connecting);
    // The body has returned before finish starts, so an error from connect or still_live reaches
    // the same three-way choice as an error from the backup itself.
    return run.finish(body(run));
}

Result<std::string> run_under_engine_permit(const AppHandle& app, const BackupOperationGuard& guard,
                                            const std::function<Result<std::string>(const SharedPermit&)>& run) {
    // The inner function exists for its scope: the permit is destroyed when it returns, while the
    // result lives on. The operation is marked finished even when no permit could be had.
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

std::vector<std::string> run_snapshot_ids(const std::string& printed, const std::vector<KopiaSnapshot>& left) {
    std::vector<std::string> ids;
    if (!printed.empty()) {
        ids.push_back(printed);
    }
    for (const auto& snapshot : left) {
        // With "a" printed and "a", "b", "b" left, the result is "a", "b".
        if (std::ranges::find(ids, snapshot.id) == ids.end()) {
            ids.push_back(snapshot.id);
        }
    }
    return ids;
}

Status remove_run_snapshots(const std::vector<std::string>& ids,
                            const std::function<Status(const std::string&)>& remove, bool stop_at_first_failure) {
    Status first;
    for (const auto& id : ids) {
        Status removed = remove(id);
        // first stays a success until something fails, so later failures do not replace it. If
        // removing "a" and "c" out of "a", "b", "c" fails, all three are tried and the error for
        // "a" is returned; with stop_at_first_failure set, "b" and "c" are not tried.
        if (!removed && first) {
            first = std::move(removed);
            if (stop_at_first_failure) {
                break;
            }
        }
    }
    return first;
}

} // namespace hoardline
