/*
 * Runs file backups into the managed vault, from the registered operation down to the catalogue
 * entry. A quick backup registers the operation, does the maintenance, takes the engine permit and
 * then runs create_and_record as the body of a managed run. That body uploads in one or more
 * stretches, reconnecting when the session's keys run out, lists the snapshots in the manifest and
 * then commits. The run's note is written before the first upload and shared by all stretches, so
 * snapshots can be traced back to the run. Until the commit succeeds, failures lead to a rollback
 * or leave the note marked for a later clean-up.
 */
#include "backup/snapshot_backup.hpp"

#include "api/catalogue_requests.hpp"
#include "api/operation_tracker.hpp"
#include "backup/backup_run.hpp"
#include "backup/unfinished_backups.hpp"
#include "catalogue/server_manifest.hpp"
#include "catalogue/source_names.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "kopia/backup_folder.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/snapshot_tasks.hpp"
#include "maintenance/pre_backup_maintenance.hpp"
#include "maintenance/snapshot_deletion.hpp"
#include "operations/backup_operation.hpp"
#include "operations/backup_start.hpp"
#include "operations/repository_connection.hpp"
#include "operations/run_control.hpp"

#include <algorithm>

namespace hoardline {

namespace {

// Removes every snapshot of the run again; a failed rollback leaves the run's note to the next connect.
Error after_run_roll_back(const AppHandle& app, const BackupRun& run, BackupRunNote& note, const RepoSession& session,
                          const std::vector<KopiaSnapshot>& records, bool remove_manifest_entry, Error error,
                          std::string_view rolled_back = {}) {
    // No printed id is passed because the records already hold every snapshot to remove. The
    // manifest flag tells the rollback whether entries may have been listed by then.
    return roll_back_run(run_snapshot_ids("", records),
                         managed_run_rollback(app, run.guard(), note, session, remove_manifest_entry), std::move(error),
                         rolled_back);
}

// True when `found` held a snapshot `known` lacked.
bool add_new_snapshots(std::vector<KopiaSnapshot>& known, std::vector<KopiaSnapshot> found) {
    bool added = false;
    for (KopiaSnapshot& snapshot : found) {
        // Compares by id against the growing list, so a repeat within found is dropped as well.
        // With "a" known and "a", "b" found, "b" is added and the answer is true.
        if (std::ranges::none_of(known, [&](const KopiaSnapshot& seen) { return seen.id == snapshot.id; })) {
            known.push_back(std::move(snapshot));
            added = true;
        }
    }
    return added;
}

// Once the catalogue lists the run's snapshots: what the run's earlier stretches saved (its incomplete snapshots and
// checkpoints) goes. One that stays is left to the next backup's clean-up, which never touches a listed one.
void remove_earlier_stretches(const AppHandle& app, BackupRunNote& note, const ConnectedRepository& connected,
                              const std::vector<KopiaSnapshot>& records) {
    // The task gets copies of all it needs and runs on the blocking pool, while this call waits
    // for it to end.
    auto removed = app.blocking
                       ->spawn_blocking([host = kopia_host(app), trace = note.trace(), password = connected.password,
                                         session = connected.session, records]() -> Status {
                           auto found = snapshots_left_by_run(host, trace, password.view(), session);
                           if (!found) {
                               return fail(std::move(found.error()));
                           }
                           // Only what the catalogue does not list may go. If the trace finds "a",
                           // "b" and "c" and the records hold "c", then "a" and "b" are removed.
                           std::vector<std::string> earlier;
                           for (const KopiaSnapshot& snapshot : *found) {
                               if (std::ranges::none_of(
                                       records, [&](const KopiaSnapshot& kept) { return kept.id == snapshot.id; })) {
                                   earlier.push_back(snapshot.id);
                               }
                           }
                           return remove_run_snapshots(earlier, [&](const std::string& id) {
                               return cancelled_snapshot_delete_task(host, id, password.view(), session);
                           });
                       })
                       .get();
    // Joins two kinds of failure, the task itself failing and a removal failing. Either one marks
    // the note and is logged, but the backup stays a success because it is already committed.
    Status done = removed ? std::move(*removed) : fail(std::move(removed.error()));
    if (!done) {
        note.rollback_failed();
        log_message("backup", "the incomplete snapshots of a backup's earlier stretches stay for now: {}",
                    done.error().full_text());
    }
}

Result<BackupRunOutcome> create_and_record(const AppHandle& app, const SnapshotBackupRequest& request, BackupRun& run) {
    const BackupOperationGuard& guard = run.guard();
    const BackupContext& context = guard.context();
    auto connected = run.connect();
    if (!connected) {
        return fail(std::move(connected.error()));
    }
    // Connecting can take a while, so a sign-out that came meanwhile is caught before older
    // snapshots are cleaned up and a new run is noted.
    if (Status live = run.still_live(); !live) {
        return fail(std::move(live.error()));
    }
    remove_abandoned_backup_snapshots(app, context, *connected);
    auto run_id = new_uuid_v4();
    if (!run_id) {
        return fail(std::move(run_id.error()));
    }
    // Noted before Kopia starts: what it saves must be found again should the program die with it.
    BackupRunNote note(*app.state, std::move(*run_id), context.owner_account, request.paths);

    run.step({.stage = "uploading", .progress = 0.3, .text = "Scanning and deduplicating…"});
    run.enter(JobPhase::SnapshotCreate);
    std::optional<std::string> profile_id;
    if (request.profile) {
        profile_id = request.profile->id;
    }
    // Ties the Kopia process to the operation. The same control serves every stretch.
    KopiaRunControl control = kopia_run_control(guard.shared_operation());
    std::vector<KopiaSnapshot> left; // what the stretches before the last one saved
    SnapshotCreateRun created;
    // Kopia can crash as it winds down before it saved its checkpoint; one such stretch is tried again.
    int stretches_without_progress = 0;
    // Each pass is one stretch of the upload under the same run id and start time. The loop ends
    // when Kopia reports no failure; keys that ran out can lead to another pass, and other
    // failures return.
    while (true) {
        auto worker =
            app.blocking
                ->spawn_blocking([host = kopia_host(app), paths = request.paths, trigger = request.trigger, profile_id,
                                  run_id = note.run_id(), password = connected->password, session = connected->session,
                                  control, started_at = note.trace().started_at] {
                    return snapshot_create_task(host, paths, trigger, profile_id, run_id, password.view(), session,
                                                control, started_at);
                })
                .get();
        // The task ended without a result, so what it saved is unknown. Nothing is removed here;
        // the note is marked so that the clean-up can happen later.
        if (!worker) {
            note.rollback_failed();
            return fail(std::move(worker.error()).context("kopia snapshot task panicked"));
        }
        created = std::move(*worker);
        if (!created.failure) {
            break;
        }
        // Taken out now because it may be needed further down, as the run's answer if going on
        // with new keys does not work out.
        Error failure = std::move(*created.failure);
        if (!created.stopped_for_keys) {
            add_new_snapshots(left, std::move(created.saved));
            // The list of saved snapshots may be incomplete, so the note is marked even if the
            // rollback below removes everything in left.
            if (!created.saved_known) {
                note.rollback_failed();
            }
            // What Kopia saved before it failed or was stopped must not stay behind unlisted.
            return fail(after_run_roll_back(app, run, note, connected->session, left, false, std::move(failure)));
        }
        // The keys ran out with the upload under way: on renewed keys, the same run goes on from what was saved.
        bool progressed = add_new_snapshots(left, std::move(created.saved));
        // This also checks for cancellation, so a sign-out between two stretches ends the run
        // here.
        auto renewed = run.connect();
        if (!renewed) {
            if (!created.saved_known) {
                note.rollback_failed();
            }
            // The rollback works with the old session, as connected is replaced after a successful
            // renewal and not before.
            return fail(
                after_run_roll_back(app, run, note, connected->session, left, false, std::move(renewed.error())));
        }
        connected = std::move(renewed);
        // The stretch could not tell what it saved, so the repository is searched again with the
        // new keys. Without this, progress could be missed and a snapshot left out of a later
        // rollback.
        if (!created.saved_known) {
            auto found = app.blocking
                             ->spawn_blocking([host = kopia_host(app), trace = note.trace(),
                                               password = connected->password, session = connected->session] {
                                 return snapshots_left_by_run(host, trace, password.view(), session);
                             })
                             .get();
            // The outer result tells whether the task ran, the inner one whether the lookup
            // worked; both must hold before the list is read.
            if (!found || !*found) {
                note.rollback_failed();
                return fail(after_run_roll_back(app, run, note, connected->session, left, false, std::move(failure)));
            }
            // The call stands first so that it runs even when progressed is already true; the
            // other way round, the found snapshots would not be added to left.
            progressed = add_new_snapshots(left, std::move(**found)) || progressed;
        }
        // Two stretches in a row that saved nothing of their own would only be repeated: the run fails as it stopped.
        stretches_without_progress = progressed ? 0 : stretches_without_progress + 1;
        if (stretches_without_progress > 1) {
            return fail(after_run_roll_back(app, run, note, connected->session, left, false, std::move(failure)));
        }
        log_message("backup", "the repository session's keys ran out during the upload; it goes on with new keys");
        // The reconnect moved the job to its connect phase, so the upload phase is set again
        // before the next stretch.
        run.enter(JobPhase::SnapshotCreate);
    }
    // Refers into connected, which must not be replaced from here on.
    const RepoSession& session = connected->session;
    std::vector<KopiaSnapshot> records = std::move(created.saved);
    // The folder, trigger and profile are filled in before the manifest step, which sends these
    // records to the catalogue.
    for (auto& record : records) {
        record.folder = run.folder();
        record.trigger = request.trigger;
        if (request.profile) {
            record.profile_id = request.profile->id;
            record.profile_name = request.profile->name;
        }
    }

    // Until the catalogue lists the run's snapshots, a rollback takes the earlier stretches' with them.
    std::vector<KopiaSnapshot> run_snapshots = records;
    add_new_snapshots(run_snapshots, left);

    // The upload is the long part, so a sign-out during it is caught before anything is listed. No
    // manifest entry exists yet, hence the false.
    if (Status live = run.still_live(); !live) {
        return fail(after_run_roll_back(app, run, note, session, run_snapshots, false, std::move(live.error())));
    }

    run.enter(JobPhase::ManifestSync);
    std::optional<ManifestProfile> manifest_profile;
    // The profile goes along only when there is also a number of snapshots to keep; otherwise the
    // records are added without one.
    if (request.profile && request.keep_latest) {
        manifest_profile = ManifestProfile{request.profile->id, static_cast<std::uint64_t>(*request.keep_latest)};
    }
    for (const auto& record : records) {
        if (Status added =
                add_manifest_snapshot(context.api_client, *app.engine->manifest_lock, record, manifest_profile);
            !added) {
            // Records are added one by one, so when the second fails the first is already listed.
            // The rollback is therefore told to remove manifest entries too, and its text is added
            // once everything is gone.
            return fail(after_run_roll_back(app, run, note, session, run_snapshots, true, std::move(added.error()),
                                            MANIFEST_ROLLED_BACK));
        }
    }
    // A sign-out that came before this point wins: the commit is refused and the snapshots are
    // taken back together with their entries. After it, the run is kept.
    if (Status committed = run.commit(); !committed) {
        return fail(after_run_roll_back(app, run, note, session, run_snapshots, true, std::move(committed.error())));
    }
    // Must wait for the commit, because a rollback before it still covers these snapshots through
    // run_snapshots.
    if (!left.empty()) {
        remove_earlier_stretches(app, note, *connected, records);
    }
    // The first record's id stands for the whole run, while bytes and files are summed over all
    // records. Two records of 100 and 50 bytes give 150.
    BackupRunOutcome outcome{.snapshot_id = records.front().id};
    for (const auto& record : records) {
        outcome.bytes += record.size;
        outcome.files += record.file_count;
    }
    return outcome;
}

} // namespace

// The unnamed permit is not used in the body; asking for it makes the caller show that the engine
// is held.
Result<std::string> run_file_snapshot(const AppHandle& app, const SharedPermit& /*permit*/,
                                      const BackupOperationGuard& guard, const SnapshotBackupRequest& request) {
    if (request.paths.empty()) {
        return fail("No backup paths provided");
    }
    // No database profile is set, so this road sends backup events alone and leaves the side texts
    // empty.
    BackupRunRoad road{
        .failure_code = "backup_failed",
        .connecting = {.stage = "compressing", .progress = 0.1, .text = "Connecting to repository…"},
        .done = {.stage = "done", .progress = 1.0, .text = "Backup complete"},
        .cancelled = {.stage = "cancelled", .progress = 0.0, .text = "Backup stopped during sign-out"},
    };
    return run_managed_backup(app, guard, request.trigger, request.folder, std::move(road),
                              [&](BackupRun& run) { return create_and_record(app, request, run); });
}

Result<std::string> run_maintained_backup(const AppHandle& app, const BackupOperationGuard& guard,
                                          const std::function<Result<std::string>(const SharedPermit&)>& run) {
    // Maintenance runs before the engine permit is taken, and if it fails the backup does not
    // start.
    if (Status maintained = pre_backup_maintenance(app, guard); !maintained) {
        return fail(std::move(maintained.error()));
    }
    return run_under_engine_permit(app, guard, run);
}

Result<std::string> run_quick_backup(const AppHandle& app, std::vector<std::string> paths, std::string trigger,
                                     std::string folder) {
    // The label is made from paths before they are moved into the request below.
    auto guard = begin_backup_operation(*app.state, quick_backup_label(paths), *app.engine->operations);
    if (!guard) {
        return fail(std::move(guard.error()));
    }
    // Moves the captured values out, so it can be called once; run_under_engine_permit does no
    // more than that. The guard is captured by reference and outlives the call.
    return run_maintained_backup(app, *guard, [&](const SharedPermit& permit) {
        return run_file_snapshot(
            app, permit, *guard,
            {.paths = std::move(paths), .trigger = std::move(trigger), .folder = std::move(folder)});
    });
}

} // namespace hoardline
