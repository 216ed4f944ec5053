#include "backup/snapshot_backup.hpp"

#include "api/catalogue_requests.hpp"
#include "api/operation_tracker.hpp"
#include "backup/unfinished_backups.hpp"
#include "catalogue/server_manifest.hpp"
#include "catalogue/source_names.hpp"
#include "common/uuid.hpp"
#include "kopia/backup_folder.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/progress_emitters.hpp"
#include "kopia/snapshot_tasks.hpp"
#include "maintenance/pre_backup_maintenance.hpp"
#include "maintenance/snapshot_deletion.hpp"
#include "maintenance/storage_cleanup.hpp"
#include "operations/backup_operation.hpp"
#include "operations/backup_start.hpp"
#include "operations/engine_gates.hpp"
#include "operations/progress_guard.hpp"
#include "operations/repository_connection.hpp"

namespace hoardline {

namespace {

struct RunInput {
    const AppHandle& app;
    const BackupOperationGuard& guard;
    const std::vector<std::string>& paths;
    const std::string& trigger;
    const std::string& folder;
    const std::optional<SnapshotProfile>& profile;
    std::optional<std::int64_t> keep_latest;
};

Status cancelled_check(const BackupOperation& operation) {
    if (operation_cancelled(operation)) {
        return fail(ErrorKind::backup_cancelled, std::string(BACKUP_CANCELLED_BY_SIGN_OUT));
    }
    return {};
}

// Removes every snapshot of the run again, also after one of them could not be removed; the first failure is
// what the run reports. A failed rollback leaves the run's note to the next connect.
Status roll_back(const RunInput& in, BackupRunNote& note, const RepoSession& session,
                 const std::vector<KopiaSnapshot>& records, bool remove_manifest_entry) {
    Status first;
    for (const auto& record : records) {
        Status cleaned = cleanup_cancelled_snapshot(in.app, in.guard, session, record.id, remove_manifest_entry);
        if (!cleaned && first) {
            first = std::move(cleaned);
        }
    }
    if (!first) {
        note.rollback_failed();
    }
    return first;
}

// The rollback's error when it fails, else `error`.
Error after_roll_back(const RunInput& in, BackupRunNote& note, const RepoSession& session,
                      const std::vector<KopiaSnapshot>& records, bool remove_manifest_entry, Error error) {
    Status cleaned = roll_back(in, note, session, records, remove_manifest_entry);
    return cleaned ? std::move(error) : std::move(cleaned.error());
}

Result<std::vector<KopiaSnapshot>> create_and_record(const RunInput& in, OperationTracker& tracker,
                                                     const std::string& job_id, const std::string& folder) {
    const BackupContext& context = in.guard.context();
    BackupOperation& operation = in.guard.operation();
    if (Status live = cancelled_check(operation); !live) {
        return fail(std::move(live.error()));
    }
    operation_tracker_set_phase(tracker, "repository_connect");
    auto connected = connect_repository(in.app, context, "backup", std::nullopt, in.guard.shared_operation());
    if (!connected) {
        return fail(std::move(connected.error()));
    }
    if (Status live = cancelled_check(operation); !live) {
        return fail(std::move(live.error()));
    }
    remove_abandoned_backup_snapshots(in.app, context, *connected);
    auto run_id = new_uuid_v4();
    if (!run_id) {
        return fail(std::move(run_id.error()));
    }
    // Noted before Kopia starts: what it saves must be found again should the program die with it.
    BackupRunNote note(*in.app.state, std::move(*run_id), context.owner_account, in.paths);

    emit_backup_progress(*in.app.events, job_id, "uploading", 0.3, "Scanning and deduplicating…");
    operation_tracker_set_phase(tracker, "snapshot_create");
    std::optional<std::string> profile_id;
    if (in.profile) {
        profile_id = in.profile->id;
    }
    KopiaRunControl control{operation_cancel_token(operation), [op = in.guard.shared_operation()](std::string text) {
                                set_operation_message(*op, std::move(text));
                            }};
    auto worker = in.app.blocking
                      ->spawn_blocking([host = kopia_host(in.app), paths = in.paths, trigger = in.trigger, profile_id,
                                        run_id = note.run_id(), password = connected->password,
                                        session = connected->session, control] {
                          return snapshot_create_task(host, paths, trigger, profile_id, run_id, password.view(),
                                                      session, control);
                      })
                      .get();
    if (!worker) {
        note.rollback_failed();
        return fail(std::move(worker.error()).context("kopia snapshot task panicked"));
    }
    const RepoSession& session = connected->session;
    SnapshotCreateRun& run = *worker;
    if (run.failure) {
        if (!run.saved_known) {
            note.rollback_failed();
        }
        // What Kopia saved before it failed or was stopped must not stay behind unlisted.
        return fail(after_roll_back(in, note, session, run.saved, false, std::move(*run.failure)));
    }
    std::vector<KopiaSnapshot> records = std::move(run.saved);
    for (auto& record : records) {
        record.folder = folder;
        record.trigger = in.trigger;
        if (in.profile) {
            record.profile_id = in.profile->id;
            record.profile_name = in.profile->name;
        }
    }

    if (Status live = cancelled_check(operation); !live) {
        return fail(after_roll_back(in, note, session, records, false, std::move(live.error())));
    }

    operation_tracker_set_phase(tracker, "manifest_sync");
    std::optional<ManifestProfile> manifest_profile;
    if (in.profile && in.keep_latest) {
        manifest_profile = ManifestProfile{in.profile->id, static_cast<std::uint64_t>(*in.keep_latest)};
    }
    for (const auto& record : records) {
        if (Status added =
                add_manifest_snapshot(context.api_client, *in.app.engine->manifest_lock, record, manifest_profile);
            !added) {
            Error rolled = std::move(added.error()).context(std::string(MANIFEST_ROLLED_BACK));
            return fail(after_roll_back(in, note, session, records, true, std::move(rolled)));
        }
    }
    if (Status committed = mark_operation_committed(operation); !committed) {
        return fail(after_roll_back(in, note, session, records, true, std::move(committed.error())));
    }
    return records;
}

} // namespace

Result<std::string> run_snapshot_backup(std::optional<std::int64_t> keep_latest, std::vector<std::string> paths,
                                        const AppHandle& app, const SharedPermit& /*permit*/,
                                        const BackupOperationGuard& guard, std::string trigger, std::string folder,
                                        std::optional<SnapshotProfile> profile) {
    if (paths.empty()) {
        return fail("No backup paths provided");
    }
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
        operation_tracker_start(context.api_client, *job_id, "backup", trigger, context.owner_account,
                                default_tracker_environment(*app.engine->reports, *app.engine->backup_health));
    // Declared after the tracker so that an early way out sends the event before the job's failure.
    ProgressGuard progress(*job_id, app.events, false);
    emit_backup_progress(*app.events, *job_id, "compressing", 0.1, "Connecting to repository…");

    RunInput in{app, guard, paths, trigger, folder, profile, keep_latest};
    auto created = create_and_record(in, tracker, *job_id, *normal);
    if (created) {
        emit_backup_progress(*app.events, *job_id, "done", 1.0, "Backup complete");
        progress.disarm();
        std::uint64_t bytes = 0;
        std::uint64_t files = 0;
        for (const auto& record : *created) {
            bytes += record.size;
            files += record.file_count;
        }
        operation_tracker_finish(tracker, "succeeded", "completed", bytes, files, std::nullopt, std::nullopt);
        auto retention = api_enforce_retention(context.api_client);
        if (retention && retention->maintenance_recommended) {
            static_cast<void>(queue_storage_cleanup(app));
        }
        return created->front().id;
    }
    Error error = std::move(created.error());
    if (is_backup_cancelled(error)) {
        emit_backup_progress(*app.events, *job_id, "cancelled", 0.0, "Backup stopped during sign-out");
        progress.disarm();
        operation_tracker_finish(tracker, "cancelled", "cancelled", std::nullopt, std::nullopt, "user_logout",
                                 std::nullopt);
        return fail(std::move(error));
    }
    operation_tracker_fail_with_error(tracker, "backup_failed", error);
    emit_backup_progress(*app.events, *job_id, "error", 0.0, error.full_text());
    progress.disarm();
    return fail(std::move(error));
}

Result<std::string> run_maintained_backup(const AppHandle& app, const BackupOperationGuard& guard,
                                          const std::function<Result<std::string>(const SharedPermit&)>& run) {
    if (Status maintained = pre_backup_maintenance(app, guard); !maintained) {
        return fail(std::move(maintained.error()));
    }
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

Result<std::string> run_quick_backup(std::vector<std::string> paths, const AppHandle& app, AppStateWrapper& state,
                                     std::string trigger, std::string folder) {
    auto guard = begin_backup_operation(state, quick_backup_label(paths), *app.engine->operations);
    if (!guard) {
        return fail(std::move(guard.error()));
    }
    return run_maintained_backup(app, *guard, [&](const SharedPermit& permit) {
        return run_snapshot_backup(std::nullopt, std::move(paths), app, permit, *guard, std::move(trigger),
                                   std::move(folder), std::nullopt);
    });
}

} // namespace hoardline
