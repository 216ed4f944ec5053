/*
 * Takes one snapshot restore from look-up to its final event. run_snapshot_restore prepares the
 * id, the signed-in context, the job tracker and the progress guard, and bundles them in a
 * RestoreRun. restore_steps then goes through manifest, grant, connect, Kopia's work on the
 * blocking pool and the caller's finish step. A stop seen between the steps before Kopia ends in
 * cancelled_end, while one during Kopia's work is recognised from the failed result.
 */
#include "restore/snapshot_restore.hpp"

#include "api/operation_tracker.hpp"
#include "api/repository_requests.hpp"
#include "catalogue/manifest_snapshots.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/progress_emitters.hpp"
#include "kopia/restore_task.hpp"
#include "operations/backup_context.hpp"
#include "operations/engine_work.hpp"
#include "operations/progress_guard.hpp"
#include "operations/repository_connection.hpp"
#include "operations/run_control.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace hoardline {

namespace {

// State shared by the steps of one run. Most members are references to locals or arguments of
// run_snapshot_restore, so a RestoreRun must not outlive that call or be handed to a pool job.
struct RestoreRun {
    const AppHandle& app;
    const std::string& restore_id;
    std::string snapshot_id;
    OperationTracker& tracker;
    ProgressGuard& progress;
    // Empty until restore_steps has found the snapshot; the size and file count reported at the
    // end of the job come from here.
    KopiaSnapshot entry;
    RestoreTargetKind kind;
    const RestoreFinish& finish;
    const RestoreWork& work;

    bool stopped() const { return restore_work_stopped(work); }
};

// The path Kopia writes to: the target itself, or for a folder to restore into, where the snapshot's item
// belongs in it. Kopia makes a missing folder for a folder snapshot; a file snapshot needs it made.
std::string kopia_target(const RestoreRun& run, std::string_view target) {
    if (run.kind == RestoreTargetKind::ItemPath) {
        return std::string(target);
    }
    std::filesystem::path item = restore_item_path(target, run.entry);
    if (item != std::filesystem::path(target)) {
        std::error_code ignored; // a folder that cannot be made fails Kopia's restore, which says why
        std::filesystem::create_directories(target, ignored);
    }
    return item.string();
}

// The end of a run stopped before Kopia started.
Status cancelled_end(RestoreRun& run) {
    // Reads run.entry, so it may be called only after the look-up. The result is still an error,
    // so the caller does not take a cancelled run for a finished one.
    emit_restore_progress(*run.app.events, run.restore_id, "cancelled", 0.0, "Restore cancelled");
    run.progress.disarm();
    operation_tracker_finish(run.tracker, JobStatus::Cancelled, JobPhase::Cancelled, run.entry.size,
                             run.entry.file_count, std::nullopt, std::nullopt);
    return fail(restore_cancelled_error());
}

// Fetches the manifest's snapshots and picks one by id. A failed fetch keeps its own error, while
// an id that is not listed becomes "Snapshot not found".
Result<KopiaSnapshot> find_entry(const ApiClient& api, std::string_view snapshot_id) {
    auto entries = fetch_kopia_manifest_snapshots(api);
    if (!entries) {
        return fail(std::move(entries.error()));
    }
    auto entry = find_snapshot_by_id(std::move(*entries), snapshot_id);
    if (!entry) {
        return failf("Snapshot not found: {}", snapshot_id);
    }
    return std::move(*entry);
}

Status restore_steps(RestoreRun& run, const BackupContext& context, const ApiClient& api, std::string_view target) {
    auto entry = find_entry(api, run.snapshot_id);
    if (!entry) {
        return fail(std::move(entry.error()));
    }
    run.entry = std::move(*entry);
    // The size is part of the grant request below, so a snapshot listed with 0 bytes is refused
    // before the service is asked.
    if (run.entry.size == 0) {
        return fail("Snapshot size is unavailable; refresh the backup list and try again");
    }
    operation_tracker_set_phase(run.tracker, JobPhase::Authorization);
    auto grant = api_authorize_restore(api, run.snapshot_id, run.entry.size);
    if (!grant) {
        return fail(std::move(grant.error()));
    }
    if (!grant->authorized) {
        return fail("Restore was not authorized");
    }
    if (run.stopped()) {
        return cancelled_end(run);
    }

    emit_restore_progress(*run.app.events, run.restore_id, "restoring", 0.4, "Downloading and decrypting…");
    operation_tracker_set_phase(run.tracker, JobPhase::RepositoryConnect);
    auto connected = connect_repository(run.app, context, "restore", grant->grant_id, run.work.task.shared_operation());
    // Checked before the connect's own result: a connect that failed because of the stop then ends
    // as cancelled, not with a connection error.
    if (run.stopped()) {
        return cancelled_end(run);
    }
    if (!connected) {
        return fail(std::move(connected.error()));
    }

    operation_tracker_set_phase(run.tracker, JobPhase::SnapshotRestore);
    // The job captures its own values instead of `run`, and get() blocks this thread until it
    // ends. kopia_target is evaluated here, before the job is queued, so a missing folder is made
    // only after the grant and the connect have succeeded.
    auto worker = run.app.blocking
                      ->spawn_blocking([host = kopia_host(run.app), id = run.snapshot_id,
                                        target = kopia_target(run, target), password = connected->password,
                                        session = connected->session, control = run.work.control] {
                          return restore_task(host, id, target, password.view(), session, control);
                      })
                      .get();
    // Two results are nested: the outer one fails when the job threw or got no worker, the inner
    // one is the outcome of Kopia's restore.
    if (!worker) {
        return fail(std::move(worker.error()).context("kopia restore task panicked"));
    }
    // An empty `finish` is skipped. Once Kopia has succeeded, the stop is not checked here any
    // more, so a late cancel request does not turn a complete restore into a cancelled one.
    if (*worker && run.finish) {
        // Kopia is done, but the restore is not until its item is in place.
        if (Status finished = run.finish(); !finished) {
            emit_restore_progress(*run.app.events, run.restore_id, "error", 0.0, "Restore failed");
            run.progress.disarm();
            operation_tracker_fail(run.tracker, "restore_failed", run.entry.size, run.entry.file_count);
            return finished;
        }
    }
    if (*worker) {
        emit_restore_progress(*run.app.events, run.restore_id, "done", 1.0, "Restore complete");
        run.progress.disarm();
        operation_tracker_finish(run.tracker, JobStatus::Succeeded, JobPhase::Completed, run.entry.size,
                                 run.entry.file_count, std::nullopt, std::nullopt);
        return {};
    }
    Error error = std::move(worker->error());
    // Either sign is enough: the work's stop, or Kopia's restore reporting the cancel itself. A
    // BackupCancelled error without a stop counts as a plain failure and is reported as
    // "restore_failed".
    const bool cancelled = run.stopped() || error.kind() == ErrorKind::RestoreCancelled;
    if (cancelled && error.kind() == ErrorKind::BackupCancelled) {
        error = restore_cancelled_error(); // a sign-out's stop reads as the restore's own
    }
    emit_restore_progress(*run.app.events, run.restore_id, cancelled ? "cancelled" : "error", 0.0,
                          cancelled ? "Restore cancelled" : "Restore failed");
    // Disarmed because the final event has just been sent, as on the other paths that send one.
    run.progress.disarm();
    if (cancelled) {
        operation_tracker_finish(run.tracker, JobStatus::Cancelled, JobPhase::Cancelled, run.entry.size,
                                 run.entry.file_count, std::nullopt, std::nullopt);
    } else {
        operation_tracker_fail(run.tracker, "restore_failed", run.entry.size, run.entry.file_count);
    }
    return fail(std::move(error));
}

} // namespace

// The permit is not read; the parameter makes the caller hold one for the call. Failures before
// the tracker starts return without a job or an event.
Status run_snapshot_restore(const AppHandle& app, const SharedPermit& /*permit*/, const RestoreWork& work,
                            AppStateWrapper& state, std::string_view snapshot_id, std::string_view target,
                            RestoreTargetKind kind, const RestoreFinish& finish) {
    auto restore_id = new_uuid_v4();
    if (!restore_id) {
        return fail(std::move(restore_id.error()));
    }
    auto context = signed_in_backup_context(state);
    if (!context) {
        return fail(std::move(context.error()));
    }
    // Declared before the tracker that is started with it, and so destroyed after it.
    ApiClient api = context->api_client;
    OperationTracker tracker = operation_tracker_start(api, *restore_id, "restore", "manual", std::nullopt,
                                                       default_tracker_environment(*app.engine->reports));
    ProgressGuard progress(*restore_id, app.events, true);
    emit_restore_progress(*app.events, *restore_id, "preparing", 0.1, "Preparing restore…");
    operation_tracker_set_phase(tracker, JobPhase::ManifestLookup);

    RestoreRun run{app, *restore_id, std::string(snapshot_id), tracker, progress, {}, kind, finish, work};
    return restore_steps(run, *context, api, target);
}

} // namespace hoardline
