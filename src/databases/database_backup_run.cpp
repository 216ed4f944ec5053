#include "databases/database_backup_run.hpp"

#include "api/catalogue_requests.hpp"
#include "api/notification_request.hpp"
#include "api/operation_tracker.hpp"
#include "backup/snapshot_backup.hpp"
#include "backup/unfinished_backups.hpp"
#include "catalogue/server_manifest.hpp"
#include "common/json_parser.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "databases/database_checks.hpp"
#include "databases/database_connection.hpp"
#include "databases/database_credentials.hpp"
#include "databases/database_profile_commands.hpp"
#include "databases/database_stream.hpp"
#include "db/database_profiles.hpp"
#include "kopia/backup_folder.hpp"
#include "kopia/database_snapshot_args.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/progress_emitters.hpp"
#include "kopia/snapshot_json.hpp"
#include "kopia/snapshot_tasks.hpp"
#include "maintenance/snapshot_deletion.hpp"
#include "maintenance/snapshot_pruning.hpp"
#include "maintenance/storage_cleanup.hpp"
#include "operations/backup_operation.hpp"
#include "operations/backup_start.hpp"
#include "operations/progress_guard.hpp"
#include "operations/repository_connection.hpp"
#include "profiles/next_run.hpp"
#include "profiles/schedule_parts.hpp"

#include <fmt/format.h>

namespace hoardline {
namespace {

constexpr std::string_view DATABASE_FAILED_EVENT = "Database backup failed. Check the error message and try again.";

// The last line of the dump tool's errors, trimmed: "\n" ends a line ("\r" before it dropped), a final line
// break starts no empty line; none when there is no line at all.
std::optional<std::string> last_export_line(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    auto start = text.rfind('\n');
    std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return std::string(trim_unicode(to_valid_utf8(line)));
}

struct RunInput {
    const AppHandle& app;
    const BackupOperationGuard& guard;
    const DatabaseToolCommand& dump;
    const std::string& stdin_file_name;
    const std::string& profile_id;
    const std::string& profile_name;
    const std::string& trigger;
    std::optional<std::int64_t> keep_latest;
};

void emit_both(const RunInput& in, const std::string& job_id, std::string_view stage, double progress,
               std::string_view backup_message, std::string_view database_message) {
    emit_backup_progress(*in.app.events, job_id, stage, progress, backup_message);
    emit_database_progress(*in.app.events, in.profile_id, stage, progress, database_message);
}

// Removes what the run saved: the snapshot Kopia printed and every other one it left (Kopia may have committed a
// snapshot of a cut-off stream before it was stopped, or an untagged checkpoint). The first failed removal is the
// answer; a rollback that may have missed one leaves the run's note to the next connect.
Status roll_back(const RunInput& in, const ConnectedRepository& repository, BackupRunNote& note,
                 const std::string& printed_id, bool remove_manifest_entry) {
    std::vector<std::string> ids;
    if (!printed_id.empty()) {
        ids.push_back(printed_id);
    }
    auto tagged =
        snapshots_left_by_run(kopia_host(in.app), note.trace(), repository.password.view(), repository.session);
    if (tagged) {
        for (const auto& snapshot : *tagged) {
            if (std::ranges::find(ids, snapshot.id) == ids.end()) {
                ids.push_back(snapshot.id);
            }
        }
    } else {
        log_message("databases", "Could not look up the snapshots of a failed database backup: {}",
                    tagged.error().full_text());
        note.rollback_failed();
    }
    Status first;
    for (const auto& id : ids) {
        Status cleaned = cleanup_cancelled_snapshot(in.app, in.guard, repository.session, id, remove_manifest_entry);
        if (!cleaned && first) {
            first = std::move(cleaned);
        }
    }
    if (!first) {
        note.rollback_failed();
    }
    return first;
}

Error after_roll_back(const RunInput& in, const ConnectedRepository& repository, BackupRunNote& note,
                      const std::string& printed_id, bool remove_manifest_entry, Error error) {
    // The run's own reason stays the answer; a failed clean-up is left to the next connect through the note.
    if (Status cleaned = roll_back(in, repository, note, printed_id, remove_manifest_entry); !cleaned) {
        log_message("databases", "Could not roll back a failed database backup: {}", cleaned.error().full_text());
    }
    return error;
}

Result<KopiaSnapshot> stream_and_record(const RunInput& in, OperationTracker& tracker, const std::string& job_id,
                                        const std::string& folder) {
    const BackupContext& context = in.guard.context();
    BackupOperation& operation = in.guard.operation();
    if (operation_cancelled(operation)) {
        return fail(ErrorKind::backup_cancelled, std::string(BACKUP_CANCELLED_BY_SIGN_OUT));
    }
    operation_tracker_set_phase(tracker, "repository_connect");
    auto connected = connect_repository(in.app, context, "backup", std::nullopt, in.guard.shared_operation());
    if (!connected) {
        return fail(std::move(connected.error()));
    }
    emit_both(in, job_id, "exporting", 0.22, "Exporting database securely…", "Exporting database…");
    operation_tracker_set_phase(tracker, "database_export");
    remove_abandoned_backup_snapshots(in.app, context, *connected);
    auto run_id = new_uuid_v4();
    if (!run_id) {
        return fail(std::move(run_id.error()));
    }
    // Noted before Kopia starts: what it saves must be found again should the program die with it.
    BackupRunNote note(*in.app.state, std::move(*run_id), context.owner_account,
                       {database_snapshot_source(in.profile_id)});
    KopiaRunControl control{operation_cancel_token(operation), [op = in.guard.shared_operation()](std::string text) {
                                set_operation_message(*op, std::move(text));
                            }};
    auto worker =
        in.app.blocking
            ->spawn_blocking([host = kopia_host(in.app),
                              args = database_snapshot_args(in.stdin_file_name, in.profile_id, in.trigger,
                                                            in.profile_name, note.run_id()),
                              password = connected->password, session = connected->session, control, dump = in.dump] {
                return database_snapshot_task(host, args, password.view(), session, control, dump);
            })
            .get();
    if (!worker) {
        note.rollback_failed();
        return fail(std::move(worker.error()).context("Database snapshot task stopped unexpectedly"));
    }
    if (!*worker) {
        return fail(after_roll_back(in, *connected, note, "", false, std::move(worker->error())));
    }
    const DatabaseSnapshotOutput& output = **worker;
    KopiaSnapshot snapshot;
    std::optional<Error> incomplete;
    if (output.kopia_exit_code == 0) {
        const std::string text = to_valid_utf8(output.kopia_stdout);
        if (auto value = parse_json(trim_unicode(text))) {
            snapshot = snapshot_from_kopia_json(*value);
            incomplete = incomplete_snapshot_error(*value);
        }
    }
    std::optional<Error> export_failed;
    if (output.export_exit_code != 0) {
        auto line = last_export_line(output.export_stderr);
        export_failed = Error::format("DATABASE_EXPORT_FAILED: {}", line ? *line : "Database export failed");
    }
    if (export_failed && output.kopia_stopped_by_export) {
        // Kopia died of the dump's failure; its own exit says nothing of why.
        return fail(after_roll_back(in, *connected, note, snapshot.id, false, std::move(*export_failed)));
    }
    KopiaOutput kopia{output.kopia_exit_code, output.kopia_stdout, output.kopia_stderr};
    if (auto error = kopia_failure_error(kopia, "database snapshot create")) {
        return fail(after_roll_back(in, *connected, note, snapshot.id, false, std::move(*error)));
    }
    if (incomplete) {
        // Stopped from outside, Kopia saves what it had of the stream and ends with 0.
        return fail(after_roll_back(in, *connected, note, snapshot.id, false, std::move(*incomplete)));
    }
    if (export_failed) {
        return fail(after_roll_back(in, *connected, note, snapshot.id, false, std::move(*export_failed)));
    }
    if (snapshot.id.empty()) {
        return fail(after_roll_back(in, *connected, note, "", false,
                                    Error("Kopia returned incomplete database snapshot metadata")));
    }
    snapshot.folder = folder;
    snapshot.backup_kind = "database";
    snapshot.database_profile_id = in.profile_id;
    snapshot.profile_id = in.profile_id;
    snapshot.database_profile_name = in.profile_name;
    snapshot.profile_name = in.profile_name;
    snapshot.trigger = in.trigger;
    snapshot.size = output.streamed_bytes;
    snapshot.file_count = 1;

    if (operation_cancelled(operation)) {
        return fail(after_roll_back(in, *connected, note, snapshot.id, false,
                                    Error(ErrorKind::backup_cancelled, std::string(BACKUP_CANCELLED_BY_SIGN_OUT))));
    }
    emit_both(in, job_id, "finalizing", 0.82, "Verifying encrypted snapshot…", "Verifying encrypted snapshot…");
    operation_tracker_set_phase(tracker, "manifest_sync");
    std::optional<ManifestProfile> manifest_profile;
    if (in.keep_latest) {
        manifest_profile = ManifestProfile{in.profile_id, static_cast<std::uint64_t>(*in.keep_latest)};
    }
    if (Status added =
            add_manifest_snapshot(context.api_client, *in.app.engine->manifest_lock, snapshot, manifest_profile);
        !added) {
        Error rolled = std::move(added.error())
                           .context("Database snapshot was rolled back because metadata could not be synchronized");
        return fail(after_roll_back(in, *connected, note, snapshot.id, true, std::move(rolled)));
    }
    if (Status committed = mark_operation_committed(operation); !committed) {
        return fail(after_roll_back(in, *connected, note, snapshot.id, true, std::move(committed.error())));
    }
    return snapshot;
}

ToolCancelCheck cancelled_by_sign_out(const BackupOperation& operation) {
    return [&operation] { return operation_cancelled(operation); };
}

Status prune(const AppHandle& app, const SharedPermit& permit, const BackupOperationGuard& guard,
             const DatabaseProfile& profile, std::string_view spared = {}) {
    if (profile.plan.retention < 1) {
        return {};
    }
    auto pruned = prune_profile_snapshots(app, permit, guard.context(), profile.id, profile.plan.folder,
                                          static_cast<std::uint64_t>(profile.plan.retention), spared);
    if (!pruned) {
        return fail(std::move(pruned.error()));
    }
    return {};
}

// The inner steps under the permit, from the reload of the profile to the record of the run.
Result<std::string> run_profile(const AppHandle& app, const BackupOperationGuard& guard, const SharedPermit& permit,
                                const std::string& profile_id, const std::string& trigger) {
    const BackupContext& context = guard.context();
    Result<DatabaseProfile> loaded = [&] {
        auto locked = app.state->lock();
        return load_database_profile(locked->store, profile_id, context.owner_account);
    }();
    if (!loaded) {
        return fail(std::move(loaded.error()));
    }
    DatabaseProfile profile = std::move(*loaded);
    set_operation_label(guard, profile.name);
    auto folder = api_organize_profile_folder(context.api_client, profile.id, profile.name);
    if (!folder) {
        return fail(std::move(folder.error()));
    }
    if (*folder != profile.plan.folder) {
        profile.plan.folder = std::move(*folder);
        auto locked = app.state->lock();
        if (Status written =
                update_database_profile_folder(locked->store, profile.id, context.owner_account, profile.plan.folder);
            !written) {
            return fail(std::move(written.error()));
        }
    }
    if (Status pruned = prune(app, permit, guard, profile); !pruned) {
        return fail(std::move(pruned.error()));
    }
    auto password = load_database_credentials(database_keyring(*app.engine), context.owner_account, profile.id);
    if (!password) {
        return fail(std::move(password.error()));
    }
    auto dump = app.blocking
                    ->spawn_blocking([profile, password = *password, operation = guard.shared_operation()] {
                        return database_preflight_task(profile, password, *operation);
                    })
                    .get();
    if (!dump) {
        return fail("Database preflight worker stopped unexpectedly");
    }
    if (!*dump) {
        return fail(std::move(dump->error()));
    }
    std::optional<std::int64_t> keep_latest;
    if (profile.plan.retention >= 1) {
        keep_latest = profile.plan.retention;
    }
    auto snapshot = run_database_backup(keep_latest, std::move(**dump),
                                        fmt::format("hoardline-database/{}/database.sql", profile.id), app, permit,
                                        guard, profile.id, profile.name, trigger, profile.plan.folder);
    if (!snapshot) {
        return fail(std::move(snapshot.error()));
    }
    if (Status pruned = prune(app, permit, guard, profile, *snapshot); !pruned) {
        return fail(std::move(pruned.error()));
    }
    const ScheduleParts& schedules = *app.engine->schedules;
    const auto now = schedules.now();
    const auto next_run = next_scheduled_run(profile.plan.schedule, now, schedules.zone());
    auto locked = app.state->lock();
    std::optional<std::string_view> next;
    if (next_run) {
        next = *next_run;
    }
    if (Status recorded = record_database_profile_run(locked->store, profile.id, context.owner_account,
                                                      format_rfc3339_utc(now), next);
        !recorded) {
        return fail(std::move(recorded.error()));
    }
    return std::move(*snapshot);
}

} // namespace

Result<DatabaseToolCommand> database_preflight_task(const DatabaseProfile& profile, const std::string& password,
                                                    const BackupOperation& operation) {
    ToolCancelCheck cancel = cancelled_by_sign_out(operation);
    auto test = test_database_connection(profile.connection_url, password, profile.client_executable, cancel);
    if (!test) {
        return fail(std::move(test.error()));
    }
    return build_dump_command(profile, password, test->databases, cancel);
}

Result<std::string> run_database_backup(std::optional<std::int64_t> keep_latest, DatabaseToolCommand dump,
                                        std::string stdin_file_name, const AppHandle& app,
                                        const SharedPermit& /*permit*/, const BackupOperationGuard& guard,
                                        const std::string& profile_id, const std::string& profile_name,
                                        const std::string& trigger, const std::string& folder) {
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
    ProgressGuard progress(*job_id, app.events, false);
    RunInput in{app, guard, dump, stdin_file_name, profile_id, profile_name, trigger, keep_latest};
    emit_both(in, *job_id, "connecting", 0.08, "Connecting to database repository…", "Connecting to repository…");

    auto recorded = stream_and_record(in, tracker, *job_id, *normal);
    if (recorded) {
        emit_both(in, *job_id, "done", 1.0, "Database backup complete", "Database backup complete");
        progress.disarm();
        operation_tracker_finish(tracker, "succeeded", "completed", recorded->size, 1, std::nullopt, std::nullopt);
        auto retention = api_enforce_retention(context.api_client);
        if (retention && retention->maintenance_recommended) {
            static_cast<void>(queue_storage_cleanup(app));
        }
        return recorded->id;
    }
    Error error = std::move(recorded.error());
    if (is_backup_cancelled(error)) {
        emit_both(in, *job_id, "cancelled", 0.0, "Database backup stopped", "Database backup stopped");
        progress.disarm();
        operation_tracker_finish(tracker, "cancelled", "cancelled", std::nullopt, std::nullopt, "user_logout",
                                 std::nullopt);
        return fail(std::move(error));
    }
    emit_both(in, *job_id, "error", 0.0, error.full_text(), DATABASE_FAILED_EVENT);
    operation_tracker_fail_with_error(tracker, "database_backup_failed", error);
    progress.disarm();
    return fail(std::move(error));
}

Result<std::string> run_registered_database_backup(const AppHandle& app, const BackupOperationGuard& guard,
                                                   const std::string& profile_id, const std::string& trigger) {
    return run_maintained_backup(
        app, guard, [&](const SharedPermit& permit) { return run_profile(app, guard, permit, profile_id, trigger); });
}

Result<std::string> run_scheduled_database_backup(const AppHandle& app, const BackupContext& context,
                                                  const std::string& profile_id, const std::string& trigger) {
    auto guard = ensure_backup_account_unchanged(*app.state, context, "Database backup", *app.engine->operations);
    if (!guard) {
        return fail(std::move(guard.error()));
    }
    return run_registered_database_backup(app, *guard, profile_id, trigger);
}

Result<std::string> run_database_backup_now(const AppHandle& app, const std::string& profile_id) {
    std::string name;
    std::optional<ApiClient> client;
    {
        auto locked = app.state->lock();
        auto owner = state_owner_key(*locked);
        if (!owner) {
            return fail("Sign in before running a database backup");
        }
        auto profile = load_database_profile(locked->store, profile_id, *owner);
        if (!profile) {
            return fail(profile.error().message());
        }
        name = profile->name;
        client = clone_api_client(locked->api_client);
    }
    Result<std::string> outcome = [&]() -> Result<std::string> {
        Result<BackupContext> context = [&] {
            auto locked = app.state->lock();
            return backup_context(*locked);
        }();
        if (!context) {
            return fail(std::move(context.error()));
        }
        auto guard = ensure_backup_account_unchanged(*app.state, std::move(*context), "Database backup",
                                                     *app.engine->operations);
        if (!guard) {
            return fail(std::move(guard.error()));
        }
        return run_registered_database_backup(app, *guard, profile_id, std::string(DATABASE_MANUAL_TRIGGER));
    }();
    if (outcome) {
        send_notification(*client, "backup_success", name,
                          fmt::format("Manual database backup completed. ID: {}", *outcome));
        return outcome;
    }
    if (!is_backup_cancelled(outcome.error())) {
        send_notification(*client, "backup_failure", name,
                          "Manual database backup failed. Open Hoardline Vault for details.");
    }
    return fail(outcome.error().full_text());
}

} // namespace hoardline
