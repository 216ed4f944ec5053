/*
 * Streams the output of a database dump tool into a Kopia snapshot, enters that snapshot in the
 * catalogue's manifest and commits the run. A manual run first claims the profile;
 * run_database_profile then registers the operation, and under a shared permit run_profile hands
 * run_profile_steps the callbacks for storing the folder, taking the snapshot and recording the
 * run. The snapshot callback makes the dump command in a preflight and passes it to
 * run_database_snapshot, whose work is done in stream_and_record. Once a run note exists there, a
 * failure goes through a roll back, or is marked on the note when the worker itself broke down.
 * The state lock is taken here in short scopes around store access, apart from the tool runs.
 */
#include "databases/database_backup_run.hpp"

#include "api/catalogue_requests.hpp"
#include "api/operation_tracker.hpp"
#include "backup/backup_run.hpp"
#include "backup/manual_run.hpp"
#include "backup/snapshot_backup.hpp"
#include "backup/unfinished_backups.hpp"
#include "catalogue/server_manifest.hpp"
#include "common/json_parser.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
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
#include "maintenance/storage_cleanup.hpp"
#include "operations/backup_operation.hpp"
#include "operations/backup_start.hpp"
#include "operations/progress_guard.hpp"
#include "operations/repository_connection.hpp"
#include "operations/run_control.hpp"
#include "profile_runs/profile_run.hpp"
#include "profile_runs/profile_run_claims.hpp"
#include "state/app_state.hpp"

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
    // One final break has to go before the search below: "first\nsecond\n" becomes
    // "first\nsecond", so rfind finds the break before "second". With the break left in, the last
    // line would come out empty.
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    auto start = text.rfind('\n');
    std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // A tool may print bytes that are not UTF-8, so the line is made valid before it is trimmed
    // and ends up in an error message.
    return std::string(trim_unicode(to_valid_utf8(line)));
}

// Removes what the run saved: the snapshot Kopia printed and every other one it left (Kopia may have committed a
// snapshot of a cut-off stream before it was stopped, or an untagged checkpoint). A rollback that may have missed
// one leaves the run's note to the next connect.
Error after_roll_back(const AppHandle& app, const BackupRun& run, const ConnectedRepository& repository,
                      BackupRunNote& note, const std::string& printed_id, bool remove_manifest_entry, Error error,
                      std::string_view rolled_back = {}) {
    // An empty printed_id means that Kopia named no snapshot, so finding a leftover rests on the
    // note's trace. The callers set remove_manifest_entry only once the manifest write has been
    // tried.
    return roll_back_traced_run(kopia_host(app), note.trace(), repository.password.view(), repository.session,
                                printed_id,
                                managed_run_rollback(app, run.guard(), note, repository.session, remove_manifest_entry),
                                std::move(error), rolled_back);
}

// The order is connect, clear old leftovers, note the run, stream, judge both exit codes, write
// the manifest, commit. Up to the note a failure simply returns, since nothing has been saved yet;
// after it a plain return would leave a snapshot behind.
Result<BackupRunOutcome> stream_and_record(const AppHandle& app, const DatabaseBackupRequest& request, BackupRun& run) {
    const BackupOperationGuard& guard = run.guard();
    const BackupContext& context = guard.context();
    auto connected = run.connect();
    if (!connected) {
        return fail(std::move(connected.error()));
    }
    // Progress stands at 0.08 while connecting, 0.22 here, 0.82 for the manifest and 1.0 when
    // done; a step added in between needs a value in between, or the display would jump back.
    run.step({.stage = "exporting",
              .progress = 0.22,
              .text = "Exporting database securely…",
              .side_text = "Exporting database…"});
    run.enter(JobPhase::DatabaseExport);
    // This run has no identifier and no snapshot yet, so nothing of its own can be taken for an
    // abandoned one.
    remove_abandoned_backup_snapshots(app, context, *connected);
    // The same identifier goes into the note and, through note.run_id(), into Kopia's arguments,
    // which ties a saved snapshot to this run.
    auto run_id = new_uuid_v4();
    if (!run_id) {
        return fail(std::move(run_id.error()));
    }
    // Noted before Kopia starts: what it saves must be found again should the program die with it.
    BackupRunNote note(*app.state, std::move(*run_id), context.owner_account,
                       {database_snapshot_source(request.profile_id)});
    KopiaRunControl control = kopia_run_control(guard.shared_operation());
    // The worker captures copies of everything it uses, so it does not depend on this frame, while
    // get() blocks until it ends. Two results come back nested: the outer one says whether the
    // worker ran through, the inner one whether the snapshot task succeeded.
    auto worker = app.blocking
                      ->spawn_blocking(
                          [host = kopia_host(app),
                           args = database_snapshot_args(request.stdin_file_name, request.profile_id, request.trigger,
                                                         request.profile_name, note.run_id()),
                           password = connected->password, session = connected->session, control, dump = request.dump] {
                              return database_snapshot_task(host, args, password.view(), session, control, dump);
                          })
                      .get();
    // Without a result from the worker nobody knows what Kopia saved, so no roll back is tried
    // here; the note is marked so that the next connect deals with it.
    if (!worker) {
        note.rollback_failed();
        return fail(std::move(worker.error()).context("Database snapshot task stopped unexpectedly"));
    }
    auto roll_back = [&](const std::string& printed_id, bool remove_manifest_entry, Error error,
                         std::string_view rolled_back = {}) {
        return after_roll_back(app, run, *connected, note, printed_id, remove_manifest_entry, std::move(error),
                               rolled_back);
    };
    // The task failed without any output to read, so there is no printed identifier to pass on.
    if (!*worker) {
        return fail(roll_back("", false, std::move(worker->error())));
    }
    const DatabaseSnapshotOutput& output = **worker;
    // The identifier stays empty unless Kopia ended with 0 and printed readable JSON. The roll
    // backs below pass it on as it is, empty or not.
    KopiaSnapshot snapshot;
    std::optional<Error> incomplete;
    if (output.kopia_exit_code == 0) {
        const std::string text = to_valid_utf8(output.kopia_stdout);
        // Output that does not parse raises no error at this point: the identifier stays empty,
        // and the check for missing metadata further down reports it after the more telling
        // causes.
        if (auto value = parse_json(trim_unicode(text))) {
            snapshot = snapshot_from_kopia_json(*value);
            incomplete = incomplete_snapshot_error(*value);
        }
    }
    std::optional<Error> export_failed;
    // The error is only prepared here, as Kopia's own result may have to be reported first. A dump
    // that ends with 2 after printing "warning\nAccess denied\n" gives "DATABASE_EXPORT_FAILED:
    // Access denied"; one that printed nothing gives the general text.
    if (output.export_exit_code != 0) {
        auto line = last_export_line(output.export_stderr);
        export_failed = Error::format("DATABASE_EXPORT_FAILED: {}", line ? *line : "Database export failed");
    }
    // The order of these checks decides which cause the user reads. A failed dump comes first only
    // if it is what stopped Kopia. Otherwise Kopia's failure goes before it, because a dump can
    // also fail just because the process reading its output has gone.
    if (export_failed && output.kopia_stopped_by_export) {
        // Kopia died of the dump's failure; its own exit says nothing of why.
        return fail(roll_back(snapshot.id, false, std::move(*export_failed)));
    }
    KopiaOutput kopia{output.kopia_exit_code, output.kopia_stdout, output.kopia_stderr};
    if (auto error = kopia_failure_error(kopia, "database snapshot create")) {
        return fail(roll_back(snapshot.id, false, std::move(*error)));
    }
    if (incomplete) {
        // Stopped from outside, Kopia saves what it had of the stream and ends with 0.
        return fail(roll_back(snapshot.id, false, std::move(*incomplete)));
    }
    // Kopia ended well here, but what it stored is the output of a failed dump, so the snapshot
    // must not stay.
    if (export_failed) {
        return fail(roll_back(snapshot.id, false, std::move(*export_failed)));
    }
    // A snapshot without an identifier could be neither entered in the catalogue nor restored
    // later, so the run counts as failed even though both tools ended with 0.
    if (snapshot.id.empty()) {
        return fail(roll_back("", false, Error("Kopia returned incomplete database snapshot metadata")));
    }
    // Kopia saw only a stream on its standard input, so what the catalogue needs to know about the
    // profile is filled in from the request. The profile's identifier and name each go into two
    // fields, the database one and the general one; keep both in step.
    snapshot.folder = run.folder();
    snapshot.backup_kind = "database";
    snapshot.database_profile_id = request.profile_id;
    snapshot.profile_id = request.profile_id;
    snapshot.database_profile_name = request.profile_name;
    snapshot.profile_name = request.profile_name;
    snapshot.trigger = request.trigger;
    // The size is the number of bytes the dump sent, and the whole dump is one file in the
    // snapshot.
    snapshot.size = output.streamed_bytes;
    snapshot.file_count = 1;

    // A dump can take long, so the run is checked once more before the manifest is touched; that
    // is why this roll back has no entry to remove.
    if (Status live = run.still_live(); !live) {
        return fail(roll_back(snapshot.id, false, std::move(live.error())));
    }
    run.step({.stage = "finalizing",
              .progress = 0.82,
              .text = "Verifying encrypted snapshot…",
              .side_text = "Verifying encrypted snapshot…"});
    run.enter(JobPhase::ManifestSync);
    // Without a retention setting no profile is passed along with the snapshot.
    std::optional<ManifestProfile> manifest_profile;
    if (request.keep_latest) {
        manifest_profile = ManifestProfile{request.profile_id, static_cast<std::uint64_t>(*request.keep_latest)};
    }
    // An error here does not prove that the entry was not written, for instance when only the
    // answer was lost, so the roll back removes the entry as well as the snapshot.
    if (Status added =
            add_manifest_snapshot(context.api_client, *app.engine->manifest_lock, snapshot, manifest_profile);
        !added) {
        return fail(roll_back(snapshot.id, true, std::move(added.error()),
                              "Database snapshot was rolled back because metadata could not be synchronized"));
    }
    // This is the last point at which the run can be undone: the entry is already in the manifest,
    // so both it and the snapshot go if the commit is refused.
    if (Status committed = run.commit(); !committed) {
        return fail(roll_back(snapshot.id, true, std::move(committed.error())));
    }
    return BackupRunOutcome{.snapshot_id = snapshot.id, .bytes = snapshot.size, .files = 1};
}

// The check holds a reference, so the operation must outlive every tool run that is given it.
ToolCancelCheck cancelled_by_sign_out(const BackupOperation& operation) {
    return [&operation] { return operation_cancelled(operation); };
}

// The inner steps under the permit, from the reload of the profile to the record of the run.
Result<std::string> run_profile(const AppHandle& app, const BackupOperationGuard& guard, const SharedPermit& permit,
                                const std::string& profile_id, const std::string& trigger) {
    const BackupContext& context = guard.context();
    // The lambda called on the spot limits the lock to the load. Reading the profile again under
    // the permit means that changes stored before then are the ones used.
    Result<DatabaseProfile> loaded = [&] {
        auto locked = app.state->lock();
        return load_database_profile(locked->store, profile_id, context.owner_account);
    }();
    if (!loaded) {
        return fail(std::move(loaded.error()));
    }
    DatabaseProfile profile = std::move(*loaded);
    // The callbacks capture the local profile and the parameters by reference, so the road is
    // valid only within this call and must not be kept.
    const ProfileRunRoad road{
        .store_folder =
            [&](const std::string& folder) {
                auto locked = app.state->lock();
                return update_database_profile_folder(locked->store, profile.id, context.owner_account, folder);
            },
        .snapshot = [&](std::optional<std::int64_t> keep_latest) -> Result<std::string> {
            // A missing or unreadable password ends the step before any tool is started.
            auto password = load_database_credentials(database_keyring(*app.engine), context.owner_account, profile.id);
            if (!password) {
                return fail(std::move(password.error()));
            }
            // The worker gets its own copies of profile and password and a share in the operation,
            // which keeps alive the object that the cancel check refers to.
            auto dump = app.blocking
                            ->spawn_blocking([profile, password = *password, operation = guard.shared_operation()] {
                                return database_preflight_task(profile, password, *operation);
                            })
                            .get();
            // The outer result covers only the worker; the reason for a refused connection or an
            // unusable tool is in the inner one, checked next.
            if (!dump) {
                return fail("Database preflight worker stopped unexpectedly");
            }
            if (!*dump) {
                return fail(std::move(dump->error()));
            }
            // The profile's fields are read when this step runs, not when the road is built. For a
            // profile "p1" the dump is stored as "hoardline-database/p1/database.sql", a name that
            // stays the same from run to run.
            return run_database_snapshot(
                app, permit, guard,
                {.dump = std::move(**dump),
                 .stdin_file_name = fmt::format("hoardline-database/{}/database.sql", profile.id),
                 .profile_id = profile.id,
                 .profile_name = profile.name,
                 .trigger = trigger,
                 .folder = profile.plan.folder,
                 .keep_latest = keep_latest});
        },
        .record =
            [&](const std::string& last_run, const std::optional<std::string>& next_run) {
                auto locked = app.state->lock();
                return record_database_profile_run(locked->store, profile.id, context.owner_account, last_run,
                                                   next_run);
            },
    };
    return run_profile_steps(app, permit, guard, profile.id, profile.name, profile.plan, road);
}

} // namespace

Result<DatabaseToolCommand> database_preflight_task(const DatabaseProfile& profile, const std::string& password,
                                                    const BackupOperation& operation) {
    // One check serves both tool runs, so a sign-out during either of them stops the preflight.
    ToolCancelCheck cancel = cancelled_by_sign_out(operation);
    auto test = test_database_connection(profile.connection_url, password, profile.client_executable, cancel);
    if (!test) {
        return fail(std::move(test.error()));
    }
    // The test has to come first because the dump command is built from the databases it found.
    return build_dump_command(profile, password, test->databases, cancel);
}

// The permit is not read; having it as a parameter makes holding one a condition for calling this.
Result<std::string> run_database_snapshot(const AppHandle& app, const SharedPermit& /*permit*/,
                                          const BackupOperationGuard& guard, const DatabaseBackupRequest& request) {
    BackupRunRoad road{
        .failure_code = "database_backup_failed",
        .database_profile_id = request.profile_id,
        .connecting = {.stage = "connecting",
                       .progress = 0.08,
                       .text = "Connecting to database repository…",
                       .side_text = "Connecting to repository…"},
        .done = {.stage = "done",
                 .progress = 1.0,
                 .text = "Database backup complete",
                 .side_text = "Database backup complete"},
        .cancelled = {.stage = "cancelled",
                      .progress = 0.0,
                      .text = "Database backup stopped",
                      .side_text = "Database backup stopped"},
        .failed_side_text = DATABASE_FAILED_EVENT,
    };
    // The lambda refers to the caller's request, which therefore has to stay unchanged until the
    // managed run returns.
    return run_managed_backup(app, guard, request.trigger, request.folder, std::move(road),
                              [&](BackupRun& run) { return stream_and_record(app, request, run); });
}

Result<std::string> run_database_profile(const AppHandle& app, const BackupContext& context,
                                         const std::string& profile_id, const std::string& trigger) {
    // The context was taken earlier, so the account is compared with the current one before the
    // operation is registered.
    auto guard = ensure_backup_account_unchanged(*app.state, context, "Database backup", *app.engine->operations);
    if (!guard) {
        return fail(std::move(guard.error()));
    }
    return run_maintained_backup(
        app, *guard, [&](const SharedPermit& permit) { return run_profile(app, *guard, permit, profile_id, trigger); });
}

Result<std::string> run_database_profile_now(const AppHandle& app, const std::string& profile_id) {
    // These live outside the locked block because they are needed after it; the claim in
    // particular has to last until the end of the run has been reported.
    std::string name;
    std::optional<ApiClient> client;
    std::optional<ProfileRunClaim> claim;
    {
        auto locked = app.state->lock();
        auto owner = state_owner_key(*locked);
        if (!owner) {
            return fail("Sign in before running a database backup");
        }
        auto profile = load_database_profile(locked->store, profile_id, *owner);
        if (!profile) {
            // Only the message is passed on here, not the original error with its kind.
            return fail(profile.error().message());
        }
        // Refused before anything is noted or announced: the running one will tell its own outcome.
        auto claimed = claim_profile_run(*app.engine->profile_runs, *owner, profile_id);
        if (!claimed) {
            return fail(std::move(claimed.error()));
        }
        // Moved out of the block, as a claim left in the local result would end with it, before
        // the run had started.
        claim.emplace(std::move(*claimed));
        name = profile->name;
        // The copy lets the end of the run be reported without taking the state lock again.
        client = clone_api_client(locked->api_client);
    }
    // Wrapped in a lambda so that the early returns inside it still reach end_manual_run below; a
    // direct return would skip the report of a failed run.
    Result<std::string> outcome = [&]() -> Result<std::string> {
        Result<BackupContext> context = [&] {
            auto locked = app.state->lock();
            return backup_context(*locked);
        }();
        if (!context) {
            return fail(std::move(context.error()));
        }
        return run_database_profile(app, *context, profile_id, std::string(DATABASE_MANUAL_TRIGGER));
    }();
    return end_manual_run(*client, name, "Manual database backup", std::move(outcome));
}

} // namespace hoardline
