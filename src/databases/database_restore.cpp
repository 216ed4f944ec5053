/*
 * Restores a database backup by streaming its SQL dump from the Kopia repository into the database
 * client. The command first gathers what it needs locally: the profile, its password, the client
 * command and the backup context. It then starts the job report, and prepare() finds the restore
 * point, gets it authorized and connects the repository. The import runs as a blocking task that
 * the command waits for. The registered restore work links these steps: its control stops the
 * import, and its stop flag decides whether an early end counts as cancelled or failed.
 */
#include "databases/database_restore.hpp"

#include "api/operation_tracker.hpp"
#include "api/repository_requests.hpp"
#include "catalogue/manifest_snapshots.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "databases/database_checks.hpp"
#include "databases/database_connection.hpp"
#include "databases/database_credentials.hpp"
#include "databases/database_profile_commands.hpp"
#include "databases/database_stream.hpp"
#include "db/database_profiles.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/progress_emitters.hpp"
#include "kopia/restore_cancel.hpp"
#include "kopia/restore_task.hpp"
#include "operations/backup_context.hpp"
#include "operations/engine_gates.hpp"
#include "operations/progress_guard.hpp"
#include "operations/repository_connection.hpp"
#include "operations/run_control.hpp"
#include "runtime/engine_lock.hpp"
#include "state/app_state.hpp"

namespace hoardline {
namespace {

// Holds references into the running command's frame, so it must not outlive that call. It is
// filled by position, so the order of the fields matters.
struct RestoreInput {
    const AppHandle& app;
    const std::string& profile_id;
    const std::string& snapshot_id;
    const std::string& restore_id;
    OperationTracker& tracker;
    const RestoreWork& work;
};

// One event is keyed by the restore id, the other by the profile id. Sending both from here keeps
// their stage and progress equal.
void emit_restore_both(const RestoreInput& in, std::string_view stage, double progress,
                       std::string_view restore_message, std::string_view database_message) {
    emit_restore_progress(*in.app.events, in.restore_id, stage, progress, restore_message);
    emit_database_restore_progress(*in.app.events, in.profile_id, stage, progress, database_message);
}

// The steps up to the import: the restore point in the catalogue, its grant and the repository.
Result<ConnectedRepository> prepare(const RestoreInput& in, const BackupContext& context, const ApiClient& api,
                                    std::string& root_object) {
    auto entries = fetch_manifest_snapshots(api, "Invalid Kopia snapshot manifest");
    if (!entries) {
        return fail(std::move(entries.error()));
    }
    auto entry = find_snapshot_by_id(std::move(*entries), in.snapshot_id);
    if (!entry) {
        return fail("Database snapshot not found");
    }
    // Both tests are needed: a snapshot id alone could name a backup of another kind or another
    // profile's dump, which must not be fed into this profile's server.
    if (entry->backup_kind != "database" || entry->database_profile_id != in.profile_id) {
        return fail("This restore point does not belong to the selected database profile");
    }
    if (!entry->root_object_id) {
        return fail("This database restore point is missing stream metadata");
    }
    // Goes out through the parameter because the return value carries the connection. It is filled
    // before later steps can fail, so it has meaning only when the whole function succeeds.
    root_object = *entry->root_object_id;
    operation_tracker_set_phase(in.tracker, JobPhase::Authorization);
    auto grant = api_authorize_restore(api, in.snapshot_id, entry->size);
    if (!grant) {
        return fail(std::move(grant.error()));
    }
    if (!grant->authorized) {
        return fail("Database restore was not authorized");
    }
    // A stop may have come during the requests above; asking here avoids connecting the repository
    // for nothing.
    if (restore_work_stopped(in.work)) {
        return fail(restore_cancelled_error());
    }
    emit_restore_both(in, "restoring", 0.3, "Downloading and decrypting database…", "Downloading and importing…");
    operation_tracker_set_phase(in.tracker, JobPhase::RepositoryConnect);
    auto connected = connect_repository(in.app, context, "restore", grant->grant_id, in.work.task.shared_operation());
    // Asked before the connection's own result is looked at. A connection broken off by the stop
    // is thus reported as cancelled, and one that was made in spite of it is not used.
    if (restore_work_stopped(in.work)) {
        return fail(restore_cancelled_error());
    }
    return connected;
}

} // namespace

Result<JsonValue> cmd_restore_database_backup(const AppHandle& app, const std::string& profile_id,
                                              const std::string& snapshot_id) {
    // Lives for the whole call, since the import takes its control and the ends below ask it
    // whether a stop was requested.
    auto work = register_restore_work(app, "Database restore", snapshot_id);
    if (!work) {
        return fail(std::move(work.error()));
    }
    auto permit = try_engine_work(*app.engine->lock);
    if (!permit) {
        return fail(std::move(permit.error()));
    }
    std::string owner;
    DatabaseProfile profile;
    {
        // Owner and profile are read under one lock, so the row belongs to the account signed in
        // at that moment. The lock is released before the keyring is read.
        auto locked = app.state->lock();
        auto key = state_owner_key(*locked);
        if (!key) {
            return fail("Sign in before restoring a database");
        }
        owner = std::move(*key);
        auto loaded = load_database_profile(locked->store, profile_id, owner);
        if (!loaded) {
            return fail(loaded.error().message());
        }
        profile = std::move(*loaded);
    }
    auto password = load_database_credentials(database_keyring(*app.engine), owner, profile_id);
    if (!password) {
        return fail(password.error().message());
    }
    auto client = build_restore_command(profile, *password);
    if (!client) {
        return fail(client.error().message());
    }
    auto restore_id = new_uuid_v4();
    if (!restore_id) {
        return fail(std::move(restore_id.error()));
    }
    Result<BackupContext> context = [&] {
        auto locked = app.state->lock();
        return backup_context(*locked);
    }();
    if (!context) {
        return fail(context.error().message());
    }

    ApiClient api = clone_api_client(context->api_client);
    // Failures above this point return their message with no job report started and no event sent.
    // The tracker gets its own copy of the client, as prepare() uses the other.
    OperationTracker tracker =
        operation_tracker_start(clone_api_client(context->api_client), *restore_id, "restore", "database_manual",
                                std::nullopt, default_tracker_environment(*app.engine->reports));
    ProgressGuard progress(*restore_id, app.events, true);
    RestoreInput in{app, profile_id, snapshot_id, *restore_id, tracker, *work};
    // The common end for a stop during preparation or import: last events, guard disarmed, job
    // closed as cancelled, and the message returned as an error.
    const auto cancelled_end = [&](std::string message) -> Result<JsonValue> {
        emit_restore_both(in, "cancelled", 0.0, "Database restore cancelled", "Database restore stopped");
        progress.disarm();
        operation_tracker_finish(tracker, JobStatus::Cancelled, JobPhase::Cancelled, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt);
        return fail(std::move(message));
    };
    emit_restore_both(in, "preparing", 0.08, "Preparing database restore…", "Preparing restore…");
    operation_tracker_set_phase(tracker, JobPhase::ManifestLookup);

    std::string root_object;
    auto connected = prepare(in, *context, api, root_object);
    // The error kind, not the text, marks a stop. Another error returns below with the guard still
    // armed and no final event sent from here.
    if (!connected && connected.error().kind() == ErrorKind::RestoreCancelled) {
        return cancelled_end(connected.error().message());
    }
    if (!connected) {
        return fail(connected.error().message());
    }
    operation_tracker_set_phase(tracker, JobPhase::DatabaseImport);
    // The task gets copies of its inputs instead of references into this frame. get() then blocks
    // until the task ends.
    auto imported =
        app.blocking
            ->spawn_blocking([host = kopia_host(app), password = connected->password, root_object,
                              session = connected->session, control = work->control,
                              users = profile.include_users_and_grants, command = *client]() -> Result<std::uint64_t> {
                // A users section leaves alone exactly the account the restore signs in as.
                std::optional<DatabaseAccount> restoring;
                // True by default, so a restore without users and grants does not try to drop the
                // role.
                bool helper_role_was_there = true;
                if (users) {
                    // This probe, the next one and the later drop run with never_cancel():
                    // stopping the restore must not cut them short, least of all the drop, which a
                    // stopped import may need.
                    auto account = signed_in_account(command, never_cancel());
                    if (!account) {
                        return fail(std::move(account.error()));
                    }
                    restoring = std::move(*account);
                    // Unknown counts as there: a role this restore did not make is never dropped.
                    helper_role_was_there = dump_helper_role_exists(command, never_cancel()).value_or(true);
                }
                auto imported =
                    database_restore_task(host, password.view(), root_object, session, control, command, restoring);
                // If the role was absent before and the import fails, it is dropped; if it was
                // there, or the probe failed, it stays. A failed drop is logged and the import's
                // own error is still the one returned.
                if (!imported && !helper_role_was_there) {
                    // A users section stopped part way leaves the role it made, which would outlive the restore.
                    if (auto dropped = drop_dump_helper_role(command, never_cancel()); !dropped) {
                        log_message("databases", "could not drop the dump's helper role: {}",
                                    bounded_text(dropped.error().message()));
                    }
                }
                return imported;
            })
            .get();
    // There are two layers: the outer result tells whether the task came back, the inner one
    // whether the import worked. That makes **imported below the number of bytes.
    if (!imported) {
        return fail("Database restore task stopped unexpectedly");
    }
    if (*imported) {
        emit_restore_both(in, "done", 1.0, "Database restore complete", "Database restore complete");
        progress.disarm();
        operation_tracker_finish(tracker, JobStatus::Succeeded, JobPhase::Completed, **imported, 1, std::nullopt,
                                 std::nullopt);
        return JsonValue(nullptr);
    }
    // Only the restore's stop counts as cancelled: an import error may well mention the word.
    if (restore_work_stopped(*work)) {
        // The import can end with the backup's cancel kind; its message is then replaced by the
        // restore's own text.
        const Error& error = imported->error();
        return cancelled_end(error.kind() == ErrorKind::BackupCancelled ? std::string(RESTORE_CANCELLED)
                                                                        : error.message());
    }
    emit_restore_both(in, "error", 0.0, "Database restore failed", "Database restore failed");
    progress.disarm();
    operation_tracker_fail(tracker, "database_restore_failed");
    return fail(imported->error().message());
}

} // namespace hoardline
