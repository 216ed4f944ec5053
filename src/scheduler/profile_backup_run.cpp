/*
 * Backs up one profile from start to finish and returns the string the snapshot backup yields. The
 * managed entry point first obtains a guard for the account, then runs the work inside
 * run_maintained_backup, which supplies the shared permit. The work settles the folder, checks the
 * source, prunes, takes the snapshot, prunes again and records the run, in that order. A failing
 * step ends the run with its error, except for the retention call to the API. The state lock is
 * taken only around store access, not during the API calls or the backup.
 */
#include "scheduler/profile_backup_run.hpp"

#include "api/catalogue_requests.hpp"
#include "backup/snapshot_backup.hpp"
#include "common/time.hpp"
#include "db/backup_profiles.hpp"
#include "maintenance/snapshot_pruning.hpp"
#include "operations/backup_start.hpp"
#include "profiles/next_run.hpp"
#include "profiles/schedule_parts.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <system_error>

namespace hoardline {
namespace {

Status prune(const AppHandle& app, const SharedPermit& permit, const BackupOperationGuard& guard,
             const BackupProfile& profile, std::string_view spared = {}) {
    // Below 1 nothing is pruned; returning here also keeps a negative value from reaching the
    // unsigned cast below, where it would wrap to a huge count.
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

} // namespace

Result<std::string> run_profile_backup(const AppHandle& app, const std::string& profile_id, const std::string& trigger,
                                       const BackupOperationGuard& guard, const SharedPermit& permit) {
    const BackupContext& context = guard.context();
    // The lambda confines the state lock to the load, so it is free again before the API call that
    // follows.
    Result<BackupProfile> loaded = [&] {
        auto locked = app.state->lock();
        return load_backup_profile(locked->store, profile_id, context.owner_account);
    }();
    if (!loaded) {
        return fail(std::move(loaded.error()));
    }
    BackupProfile profile = std::move(*loaded);
    set_operation_label(guard, profile.name);

    auto folder = api_organize_profile_folder(context.api_client, profile.id, profile.name);
    if (!folder) {
        return fail(std::move(folder.error()));
    }
    if (*folder != profile.plan.folder) {
        // The local copy has to change along with the store, because both prune calls and the
        // snapshot read the folder from it.
        profile.plan.folder = std::move(*folder);
        auto locked = app.state->lock();
        if (Status written =
                update_profile_folder(locked->store, profile.id, context.owner_account, profile.plan.folder);
            !written) {
            return fail(std::move(written.error()));
        }
    }

    // Checked before the first prune, so a missing source ends the run with the old snapshots
    // untouched. The error_code form does not throw on a file system error; a path that cannot be
    // examined is reported as missing too.
    std::error_code error;
    const auto status = std::filesystem::status(profile.source_path, error);
    if (error || !std::filesystem::exists(status)) {
        return failf("Source path does not exist: {}", profile.source_path);
    }

    if (Status pruned = prune(app, permit, guard, profile); !pruned) {
        return fail(std::move(pruned.error()));
    }
    // Stays empty when retention is below 1, the same rule prune follows, rather than passing on a
    // limit of zero.
    std::optional<std::int64_t> keep_latest;
    if (profile.plan.retention >= 1) {
        keep_latest = profile.plan.retention;
    }
    auto snapshot = run_snapshot_backup(app, permit, guard,
                                        {.paths = {profile.source_path},
                                         .trigger = trigger,
                                         .folder = profile.plan.folder,
                                         .profile = SnapshotProfile{profile.id, profile.name},
                                         .keep_latest = keep_latest});
    if (!snapshot) {
        return fail(std::move(snapshot.error()));
    }
    // This pass names the new snapshot as spared. If it fails, the run returns an error and is not
    // recorded, although the snapshot has already been made.
    if (Status pruned = prune(app, permit, guard, profile, *snapshot); !pruned) {
        return fail(std::move(pruned.error()));
    }
    // The result is dropped, so a failure here neither fails the run nor keeps it from being
    // recorded.
    static_cast<void>(api_enforce_retention(context.api_client));

    const ScheduleParts& schedules = *app.engine->schedules;
    // One clock reading serves both values, so the next run is worked out from the very moment
    // stored as the last one.
    const auto now = schedules.now();
    const std::string last_run = format_rfc3339_utc(now);
    const auto next_run = next_scheduled_run(profile.plan.schedule, now, schedules.zone());
    auto locked = app.state->lock();
    if (Status recorded = record_profile_run(locked->store, profile_id, context.owner_account, last_run, next_run);
        !recorded) {
        return fail(std::move(recorded.error()));
    }
    return std::move(*snapshot);
}

Result<std::string> run_managed_profile_backup(const AppHandle& app, const BackupContext& context,
                                               const std::string& profile_id, const std::string& trigger) {
    // The guard is a local that the callback uses by reference, so it stays alive until
    // run_maintained_backup has returned.
    auto guard = ensure_backup_account_unchanged(*app.state, context, "Backup profile", *app.engine->operations);
    if (!guard) {
        return fail(std::move(guard.error()));
    }
    return run_maintained_backup(app, *guard, [&](const SharedPermit& permit) {
        return run_profile_backup(app, profile_id, trigger, *guard, permit);
    });
}

} // namespace hoardline
