#include "maintenance/repository_maintenance.hpp"

#include "api/operation_tracker.hpp"
#include "catalogue/manifest_snapshots.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "kopia/maintenance_task.hpp"
#include "kopia/session_caches.hpp"
#include "kopia/snapshot_retention.hpp"
#include "maintenance/snapshot_deletion.hpp"
#include "maintenance/storage_cleanup.hpp"
#include "operations/blocking_task.hpp"
#include "operations/engine_work.hpp"
#include "operations/repository_connection.hpp"
#include "operations/run_control.hpp"
#include "runtime/engine_lock.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace hoardline {
namespace {

constexpr std::string_view MAINTENANCE_JOB_KIND = "maintenance";
constexpr std::string_view MAINTENANCE_TRIGGER = "automatic";

} // namespace

Status run_repository_maintenance(const AppHandle& app, const BackupContext& context) {
    BackupOperationRegistry& registry = *app.engine->operations;
    // Declared first, so that a sign-out waiting for the task finds the permit given back.
    auto task = register_engine_task(registry, std::string(MAINTENANCE_TASK_LABEL));
    if (!task) {
        return fail(std::move(task.error()));
    }
    // Declared before the tracker, so that the permit goes back only after the job's last report was made. A
    // sign-out ends the wait: it stops the work this waits for, and must not find the engine taken after that.
    std::optional<ExclusivePermit> permit =
        app.engine->lock->lock_exclusive(operation_cancel_token(*task->shared_operation()));
    if (!permit) {
        return fail(ErrorKind::BackupCancelled, std::string(BACKUP_SIGNED_OUT));
    }
    if (Status unchanged = ensure_account_unchanged(context, *app.state); !unchanged) {
        return unchanged;
    }
    auto job_id = new_uuid_v4();
    if (!job_id) {
        return fail(std::move(job_id.error()));
    }
    OperationTracker tracker = operation_tracker_start(
        clone_api_client(context.api_client), std::move(*job_id), std::string(MAINTENANCE_JOB_KIND),
        std::string(MAINTENANCE_TRIGGER), std::nullopt, default_tracker_environment(*app.engine->reports));
    operation_tracker_set_phase(tracker, JobPhase::RepositoryConnect);
    auto connected = connect_repository(app, context, "backup", std::nullopt, task->shared_operation());
    if (!connected) {
        return fail(std::move(connected.error()));
    }
    // Kopia signs a run with the keys it starts with; a full maintenance on a large repository may outlast them.
    // It keeps what each pass did, so a run stopped when they expire goes on with renewed keys, all of it within the
    // one time limit.
    KopiaRunControl control = engine_task_run_control(task->shared_operation(), registry);
    const Clock& clock = control.clock ? *control.clock : system_clock();
    const auto deadline = clock.steady_now() + MAINTENANCE_TIME_LIMIT.limit;
    while (true) {
        operation_tracker_set_phase(tracker, JobPhase::MaintenanceRun);
        control.time_limit = KopiaTimeLimit{std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.steady_now()),
                                            MAINTENANCE_TIME_LIMIT.what};
        Status maintained = await_blocking_task(
            app,
            [host = kopia_host(app), password = connected->password, session = connected->session, control] {
                return maintenance_task(host, password.view(), session, control);
            },
            MAINTENANCE_TASK_PANICKED);
        if (maintained) {
            break;
        }
        if (clock.steady_now() >= deadline) {
            return fail(kopia_time_limit_error(MAINTENANCE_TIME_LIMIT, connected->session));
        }
        if (operation_cancelled(*task->shared_operation()) || !repository_keys_expired(connected->session)) {
            return maintained;
        }
        log_message("maintenance",
                    "the repository session's keys expired during maintenance; it goes on with new keys");
        operation_tracker_set_phase(tracker, JobPhase::RepositoryConnect);
        connected = connect_repository(app, context, "backup", std::nullopt, task->shared_operation());
        if (!connected) {
            return fail(std::move(connected.error()));
        }
    }
    operation_tracker_finish(tracker, JobStatus::Succeeded, JobPhase::Completed, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt);
    return {};
}

Result<JsonValue> cmd_kopia_maintenance(const AppHandle& app) {
    auto context = signed_in_backup_context(*app.state);
    if (!context) {
        return fail(std::move(context.error()));
    }
    if (Status maintained = run_repository_maintenance(app, *context); !maintained) {
        return fail(std::move(maintained.error()));
    }
    return JsonValue(nullptr);
}

Result<JsonValue> cmd_kopia_set_retention(const AppHandle& app, std::uint32_t keep_latest) {
    // Registered before the permit is taken, so that a sign-out that saw the task end finds the permit back.
    auto task = register_engine_task(*app.engine->operations, std::string(DELETION_TASK_LABEL));
    if (!task) {
        return fail(std::move(task.error()));
    }
    auto work = begin_shared_engine_work(*app.state, *app.engine->lock);
    if (!work) {
        return fail(std::move(work.error()));
    }
    const BackupContext& context = work->context;
    if (Status unchanged = ensure_account_unchanged(context, *app.state); !unchanged) {
        return fail(std::move(unchanged.error()));
    }
    SessionCaches& caches = *app.engine->session_caches;
    if (retention_already_applied(caches, context.owner_account, context.generation, keep_latest)) {
        return JsonValue(nullptr);
    }
    // Kopia's own policy stays at keep-everything: set in Kopia, a count would be applied at every snapshot, per
    // source, deleting snapshots the catalogue still lists. The count is applied here instead, each snapshot
    // leaving the repository and the catalogue together.
    auto entries = fetch_kopia_manifest_snapshots(context.api_client);
    if (!entries) {
        return fail(std::move(entries.error()));
    }
    std::vector<std::string> ids = select_surplus_per_source(*entries, keep_latest);
    for (const auto& id : ids) {
        if (Status deleted = delete_snapshot_and_sync(app, work->permit, context, id, task->shared_operation());
            !deleted) {
            return fail(std::move(deleted.error()));
        }
    }
    if (!ids.empty()) {
        static_cast<void>(start_storage_cleanup(app, context));
    }
    remember_applied_retention(caches, context.owner_account, context.generation, keep_latest);
    return JsonValue(nullptr);
}

} // namespace hoardline
