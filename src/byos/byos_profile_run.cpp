/*
 * Backs up a profile's folder into a customer-owned vault with Kopia, and deletes a profile's
 * restore points from such a vault. A backup resolves the vault session, checks the source,
 * registers the operation and then works under an engine permit: connect, snapshot, commit. A
 * failure reported by the snapshot or the commit rolls back what the run saved, while failures
 * after the commit are only logged or mentioned in the closing text. Schedule recording, retention
 * and vault maintenance therefore come after the commit. Both the deletion and a vault check are
 * also installed as hooks on the engine.
 */
#include "byos/byos_profile_run.hpp"

#include "backup/backup_run.hpp"
#include "byos/byos_storage.hpp"
#include "byos/byos_tasks.hpp"
#include "byos/vault_folders.hpp"
#include "byos/vault_rows.hpp"
#include "byos/vault_sessions.hpp"
#include "catalogue/folder_match.hpp"
#include "common/json_parser.hpp"
#include "common/log.hpp"
#include "common/time.hpp"
#include "db/backup_profiles.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/snapshot_json.hpp"
#include "kopia/snapshot_tasks.hpp"
#include "operations/backup_start.hpp"
#include "operations/engine_gates.hpp"
#include "operations/run_control.hpp"
#include "profiles/next_run.hpp"
#include "profiles/profile_commands.hpp"
#include "profiles/schedule_parts.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace hoardline {
namespace {

constexpr std::string_view LOG_MODULE = "byos";

// The profile's restore points in the vault beyond its retention, newest surplus first, by their parsed start
// times; the first failure stops the walk. `spared`, the restore point just made, stays even when a clock set
// back made it start before the others.
Status prune_byos_restore_points(const AppHandle& app, const RepoSession& session, std::string_view key,
                                 const BackupProfile& profile, std::string_view spared,
                                 const KopiaRunControl& control) {
    auto listed = join_byos_list(app, session, key, control);
    if (!listed) {
        return fail(std::move(listed.error()));
    }
    // The caller prunes only when retention is at least 1, and this cast relies on that: -1 would
    // turn into 18446744073709551615.
    auto surplus = prune_selection(std::move(*listed), profile.id, "/",
                                   static_cast<std::uint64_t>(profile.plan.retention), spared);
    for (const std::string& id : surplus) {
        // Restore points deleted before a failure stay deleted; the rest of the surplus is left
        // for a later run's pruning.
        if (Status deleted = join_byos_delete(app, session, key, id, control); !deleted) {
            return deleted;
        }
    }
    return {};
}

// Reads the schedule clock once, so the recorded run time and the next run are worked out from the
// same instant. The backup is already committed here, which is why a store failure is logged and
// not returned.
void record_run(const AppHandle& app, const BackupContext& context, const BackupProfile& profile) {
    const ScheduleParts& schedules = *app.engine->schedules;
    const auto now = schedules.now();
    const auto next_run = next_scheduled_run(profile.plan.schedule, now, schedules.zone());
    auto locked = app.state->lock();
    if (Status recorded =
            record_profile_run(locked->store, profile.id, context.owner_account, format_rfc3339_utc(now), next_run);
        !recorded) {
        log_message(LOG_MODULE, "BYOS backup committed but local schedule update failed: {}",
                    recorded.error().message());
    }
}

// A failed or stopped run's answer once what it left in the vault is gone: the snapshot it printed and Kopia's
// incomplete snapshots of the source since the run began (a customer vault's snapshots carry no run tag).
Error after_removing_left(const AppHandle& app, const RepoSession& session, std::string_view key,
                          const SnapshotRunTrace& trace, const std::string& printed_id, Error error) {
    // The run's control is not handed to these deletes, unlike the ones in
    // prune_byos_restore_points, so a stop that ended the run is not passed on to its cleanup. An
    // empty printed_id means that only the trace can lead to what was left.
    return roll_back_traced_run(
        kopia_host(app), trace, key, session, printed_id,
        {.remove = [&](const std::string& id) { return join_byos_delete(app, session, key, id); }}, std::move(error));
}

// The vault's maintenance when it is due, after the backup is committed: its failure is no failure of the backup.
Status maintain_vault(const AppHandle& app, const RepoSession& session, std::string_view key,
                      const KopiaRunControl& control) {
    // The key arrives as a view, so the task gets its own string. Two results come back: the outer
    // one tells whether the task ran to its end, the inner one is the maintenance's own status.
    auto maintained = app.blocking
                          ->spawn_blocking([host = kopia_host(app), session, key = std::string(key), control] {
                              return byos_maintenance_task(host, session, key, control);
                          })
                          .get();
    if (!maintained) {
        return fail(std::move(maintained.error()).context("BYOS maintenance task stopped unexpectedly"));
    }
    return std::move(*maintained);
}

// The snapshot a failed Kopia run printed, if any.
std::string printed_snapshot_id(const KopiaOutput& output) {
    // Output that is not JSON gives an empty id, and the rollback then works from the trace alone.
    auto value = parse_json(output.stdout_bytes);
    return value ? snapshot_from_kopia_json(*value).id : std::string();
}

// Steps from the connect to the commit point and what follows it, for the registered operation under its permit.
Result<BackupRunOutcome> snapshot_into_vault(const AppHandle& app, BackupRun& run, const RepoSession& session,
                                             const BackupProfile& profile, const std::string& trigger) {
    const BackupOperationGuard& guard = run.guard();
    const BackupContext& context = guard.context();
    // A view into the guard's context, valid only as long as the guard; the snapshot task below
    // copies the key itself instead.
    const std::string_view key = context.encryption_key.view();
    const KopiaRunControl control = kopia_run_control(guard.shared_operation());
    if (Status connected = join_byos_connect(app, session, key, control, false, !session.local_path); !connected) {
        return fail(std::move(connected.error()));
    }
    // Connecting can take a while, so the run is checked again before Kopia saves anything. Up to
    // this point there is nothing to roll back, and errors are returned directly.
    if (Status live = run.still_live(); !live) {
        return fail(std::move(live.error()));
    }
    // Taken before Kopia starts, so that every snapshot Kopia begins for the run begins after it.
    const SnapshotRunTrace trace{"", {profile.source_path}, std::chrono::system_clock::now()};
    auto created = app.blocking
                       ->spawn_blocking([host = kopia_host(app), session, key = context.encryption_key, control,
                                         source = profile.source_path, id = profile.id, trigger] {
                           return byos_snapshot_create_task(host, session, key.view(), control, source, id, trigger);
                       })
                       .get();
    if (!created) {
        return fail(std::move(created.error()).context("BYOS backup task stopped unexpectedly"));
    }
    // Shared by the failure exits below. Each passes the id it knows, or an empty one, together
    // with the error that ended the run.
    auto roll_back = [&](const std::string& printed_id, Error error) {
        return after_removing_left(app, session, key, trace, printed_id, std::move(error));
    };
    if (!*created) {
        return fail(roll_back("", std::move(created->error())));
    }
    // Having output does not mean that Kopia succeeded, so this is checked before the output is
    // read as a finished snapshot.
    if (auto failed = classify_storage_error(**created, "BACKUP")) {
        // Kopia prints the snapshot it saved before it fails on what it could not read ("Found N fatal error(s)").
        return fail(roll_back(printed_snapshot_id(**created), std::move(*failed)));
    }
    auto value = parse_json((*created)->stdout_bytes);
    if (!value) {
        return fail(roll_back("", std::move(value.error()).context("BYOS snapshot metadata is unreadable")));
    }
    const KopiaSnapshot snapshot = snapshot_from_kopia_json(*value);
    // Without an id there is no restore point to report, and none that the pruning below could
    // spare.
    if (snapshot.id.empty()) {
        return fail(roll_back("", Error("BYOS backup did not return a restore point ID")));
    }
    if (auto incomplete = incomplete_snapshot_error(*value)) {
        // Stopped from outside, Kopia saves what it had and ends with 0: no restore point.
        return fail(roll_back(snapshot.id, std::move(*incomplete)));
    }
    // The last step that can still undo the snapshot. Once the commit succeeds the restore point
    // stays, and no later failure may roll it back or fail the run.
    if (Status committed = run.commit(); !committed) {
        return fail(roll_back(snapshot.id, std::move(committed.error())));
    }
    record_run(app, context, profile);
    // A retention of 0 or less skips pruning, so all restore points are kept. The new snapshot's
    // id is passed as the one to spare.
    if (profile.plan.retention >= 1) {
        if (Status pruned = prune_byos_restore_points(app, session, key, profile, snapshot.id, control); !pruned) {
            log_message(LOG_MODULE, "BYOS backup committed but retention cleanup failed: {}",
                        pruned.error().full_text());
        }
    }
    // Success is prepared first; a maintenance failure below changes only the text shown, not the
    // result.
    BackupRunOutcome outcome{.snapshot_id = snapshot.id, .done_text = "BYOS backup complete"};
    if (Status maintained = maintain_vault(app, session, key, control); !maintained) {
        log_message(LOG_MODULE, "BYOS backup committed but the vault's maintenance failed: {}",
                    maintained.error().full_text());
        outcome.done_text =
            fmt::format("BYOS backup complete; the vault's maintenance failed: {}", maintained.error().message());
    }
    return outcome;
}

} // namespace

Result<std::string> run_customer_vault_file_profile(const AppHandle& app, BackupContext context,
                                                    const BackupProfile& profile, const std::string& trigger) {
    if (!profile.vault_id) {
        return fail("Profile has no BYOS destination");
    }
    auto session = resolve_byos_session(app, context, *profile.vault_id, "backup");
    if (!session) {
        return fail(std::move(session.error()));
    }
    // Not used again by name, but it has to live until the function returns. Being declared before
    // the guard, it is also released after it.
    const KopiaSessionHold files = hold_byos_session(app, *session);
    std::error_code error;
    // The error_code overload reports a failure instead of throwing. A path that cannot be
    // examined and one that does not exist both end as SourceMissing, before any operation is
    // registered.
    const auto status = std::filesystem::status(profile.source_path, error);
    if (error || !std::filesystem::exists(status)) {
        return failf(ErrorKind::SourceMissing, "Source folder is missing: {}", profile.source_path);
    }
    if (Status outside = ensure_source_outside_vault(profile.source_path, *session); !outside) {
        return fail(std::move(outside.error()));
    }
    // The context is moved away here, so code below must read it through the guard, as
    // snapshot_into_vault does with guard.context().
    auto guard = ensure_backup_account_unchanged(*app.state, std::move(context), profile.name, *app.engine->operations);
    if (!guard) {
        return fail(std::move(guard.error()));
    }
    // The permit is not read; what matters is that it is held while the whole backup runs, from
    // the connect to the vault's maintenance.
    return run_under_engine_permit(app, *guard, [&](const SharedPermit& /*permit*/) {
        return run_customer_vault_backup(
            app, *guard, [&](BackupRun& run) { return snapshot_into_vault(app, run, *session, profile, trigger); });
    });
}

Status delete_byos_profile_backups(const AppHandle& app, const std::string& vault_id, const std::string& profile_id) {
    // The lambda limits the state lock to building the context, so it is not held during the Kopia
    // work that follows.
    auto context = [&] {
        auto locked = app.state->lock();
        return backup_context(*locked);
    }();
    if (!context) {
        return fail(std::move(context.error()));
    }
    auto session = resolve_byos_session(app, *context, vault_id, "delete");
    if (!session) {
        return fail(std::move(session.error()));
    }
    const KopiaSessionHold files = hold_byos_session(app, *session);
    auto work = register_byos_work(app, "Customer vault deletion");
    if (!work) {
        return fail(std::move(work.error()));
    }
    // The listing is done before the engine permit is requested, so a failure to list returns
    // without ever taking it.
    auto listed = byos_connect_and_list(app, *context, vault_id, work->control);
    if (!listed) {
        return fail(std::move(listed.error()));
    }
    auto permit = try_engine_work(*app.engine->lock);
    if (!permit) {
        return fail(std::move(permit.error()));
    }
    // Connects with this function's own session, which the deletes below use.
    if (Status connected =
            join_byos_connect(app, *session, context->encryption_key.view(), work->control, false, false);
        !connected) {
        return connected;
    }
    // The vault may hold restore points of other profiles, so only those with this profile's id
    // are deleted. The first failure ends the loop with the earlier deletions done; calling again
    // lists what is left. If none match, the call succeeds.
    for (const KopiaSnapshot& snapshot : *listed) {
        if (snapshot.profile_id != profile_id) {
            continue;
        }
        if (Status deleted =
                join_byos_delete(app, *session, context->encryption_key.view(), snapshot.id, work->control);
            !deleted) {
            return deleted;
        }
    }
    return {};
}

void install_customer_vault_hooks(Engine& engine) {
    engine.customer_vault_hooks->install(CustomerVaultHooks{
        .check_vault = [](AppStateWrapper& state, const std::string& vault_id) -> Status {
            // The lock lasts for this statement only and the user key is copied out, so
            // load_byos_vault gets the state unlocked.
            auto owner = current_account_identity(*state.lock()).user_key;
            if (!owner) {
                return fail("Sign in before choosing customer-owned storage");
            }
            // The vault is looked up for the signed-in user and then discarded: the hook answers
            // only whether it could be loaded.
            auto vault = load_byos_vault(state, vault_id, *owner);
            if (!vault) {
                return fail(std::move(vault.error()));
            }
            return {};
        },
        .delete_profile_backups = delete_byos_profile_backups,
    });
}

} // namespace hoardline
