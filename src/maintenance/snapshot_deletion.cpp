#include "maintenance/snapshot_deletion.hpp"

#include "api/operation_tracker.hpp"
#include "catalogue/server_manifest.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/snapshot_tasks.hpp"
#include "operations/backup_operation.hpp"
#include "operations/blocking_task.hpp"
#include "operations/engine_work.hpp"
#include "operations/repository_connection.hpp"
#include "operations/run_control.hpp"

#include <fmt/format.h>
#include <optional>
#include <string>

namespace hoardline {

namespace {

// How long the look after a stopped deletion may take: short enough that the sign-out waiting for it still
// answers in time.
constexpr KopiaTimeLimit STOPPED_DELETION_CHECK_LIMIT{std::chrono::seconds(20), "snapshot list", true};

// Kopia can remove the snapshot and still fail (killed after its write, its output lost, or stopped by a sign-out
// once it had removed it): the catalogue must then follow, or it would go on listing a backup the repository no
// longer has. After a stop the look is not stopped with it, only bounded.
bool snapshot_gone_anyway(const AppHandle& app, std::string_view snapshot_id, const ConnectedRepository& connected,
                          const KopiaRunControl& deletion) {
    KopiaRunControl control = deletion;
    if (deletion.cancel.cancelled()) {
        control = KopiaRunControl{.clock = deletion.clock, .time_limit = STOPPED_DELETION_CHECK_LIMIT};
    }
    auto present = app.blocking
                       ->spawn_blocking([host = kopia_host(app), id = std::string(snapshot_id),
                                         password = connected.password, session = connected.session, control] {
                           return snapshot_in_repository(host, id, password.view(), session, control);
                       })
                       .get();
    if (!present || !*present || **present) {
        return false;
    }
    log_message("maintenance", "Kopia failed after deleting snapshot {}; the catalogue follows", snapshot_id);
    return true;
}

} // namespace

Status delete_snapshot_for_account(const AppHandle& app, const SharedPermit& permit, AppStateWrapper& state,
                                   std::string_view snapshot_id, const BackupOperationPtr& stop) {
    auto context = signed_in_backup_context(state);
    if (!context) {
        return fail(std::move(context.error()));
    }
    return delete_snapshot_and_sync(app, permit, *context, snapshot_id, stop);
}

Status delete_snapshot_and_sync(const AppHandle& app, const SharedPermit& /*permit*/, const BackupContext& context,
                                std::string_view snapshot_id, const BackupOperationPtr& stop) {
    if (auto same = ensure_account_unchanged(context, *app.state); !same) {
        return same;
    }
    const KopiaRunControl control = engine_task_run_control(stop, *app.engine->operations);
    ApiClient api = context.api_client;
    auto job_id = new_uuid_v4();
    if (!job_id) {
        return fail(std::move(job_id.error()));
    }
    // Left unfinished on any failure below, so the service sees "operation_failed".
    OperationTracker tracker = operation_tracker_start(api, std::move(*job_id), "delete", "manual", std::nullopt,
                                                       default_tracker_environment(*app.engine->reports));

    operation_tracker_set_phase(tracker, JobPhase::RepositoryConnect);
    auto connected = connect_repository(app, context, "backup", std::nullopt, stop);
    if (!connected) {
        return fail(std::move(connected.error()));
    }

    operation_tracker_set_phase(tracker, JobPhase::SnapshotDelete);
    KopiaHost host = kopia_host(app);
    Status deleted = await_blocking_task(
        app,
        [host, id = std::string(snapshot_id), password = connected->password, session = connected->session, control] {
            return snapshot_delete_watched_task(host, id, password.view(), session, control);
        },
        "kopia delete task panicked");
    if (!deleted && !snapshot_gone_anyway(app, snapshot_id, *connected, control)) {
        return deleted;
    }

    operation_tracker_set_phase(tracker, JobPhase::ManifestSync);
    if (Status removed = remove_manifest_snapshot(api, *app.engine->manifest_lock, snapshot_id); !removed) {
        return fail(std::move(removed.error()).context(std::string(MANIFEST_NOT_SYNCED_AFTER_DELETE)));
    }
    operation_tracker_finish(tracker, JobStatus::Succeeded, JobPhase::Completed, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt);
    return {};
}

Status cleanup_cancelled_snapshot(const AppHandle& app, const BackupOperationGuard& guard, const RepoSession& session,
                                  std::string_view snapshot_id, bool remove_manifest_entry) {
    // The step that failed, and what Kopia or the catalogue said.
    std::string_view step;
    std::optional<Error> cause;
    // The catalogue entry goes first: a snapshot left behind is the run's, and the next backup's clean-up removes
    // it once the catalogue no longer lists it, while an entry left for a removed snapshot would list nothing.
    if (remove_manifest_entry) {
        if (Status removed =
                remove_manifest_snapshot(guard.context().api_client, *app.engine->manifest_lock, snapshot_id);
            !removed) {
            step = CANCELLED_ENTRY_KEPT;
            cause = std::move(removed.error());
        }
    }
    if (!cause) {
        KopiaHost host = kopia_host(app);
        auto worker = app.blocking
                          ->spawn_blocking(
                              [host, id = std::string(snapshot_id), password = guard.context().encryption_key,
                               session] { return cancelled_snapshot_delete_task(host, id, password.view(), session); })
                          .get();
        if (!worker) {
            step = "cancelled snapshot cleanup task panicked";
            cause = std::move(worker.error());
        } else if (!*worker) {
            step = "Could not remove cancelled Kopia snapshot safely";
            cause = std::move(worker->error());
        }
    }
    if (!cause) {
        return {};
    }
    if (operation_cancelled(guard.operation())) {
        set_operation_message(guard.operation(), std::string(step));
    }
    // The cause stays beneath the coded text, so that the event and the job say what went wrong.
    return fail(std::move(*cause).context(fmt::format("BACKUP_CANCEL_FAILED: {}", step)));
}

} // namespace hoardline
