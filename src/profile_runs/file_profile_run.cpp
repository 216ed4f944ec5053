/*
 * Runs a file profile's backup into the managed vault. run_managed_file_profile obtains the
 * operation guard, and run_maintained_backup calls back with a permit. file_profile_steps then
 * reloads the profile and fills a ProfileRunRoad with what is particular to files, while
 * run_profile_steps decides when each callback runs. The callbacks hold references to locals here,
 * so the road must not outlive that call.
 */
#include "profile_runs/file_profile_run.hpp"

#include "api/catalogue_requests.hpp"
#include "backup/snapshot_backup.hpp"
#include "db/backup_profiles.hpp"
#include "operations/backup_start.hpp"
#include "profile_runs/profile_run.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <system_error>

namespace hoardline {
namespace {

// The profile's steps under the caller's permit, from its reload to the record of its run.
Result<std::string> file_profile_steps(const AppHandle& app, const SharedPermit& permit,
                                       const BackupOperationGuard& guard, const std::string& profile_id,
                                       const std::string& trigger) {
    const BackupContext& context = guard.context();
    // The lambda limits the state lock to the load. The callbacks below take it anew for each
    // store access, so it is not held across the snapshot or the service calls.
    Result<BackupProfile> loaded = [&] {
        auto locked = app.state->lock();
        return load_backup_profile(locked->store, profile_id, context.owner_account);
    }();
    if (!loaded) {
        return fail(std::move(loaded.error()));
    }
    BackupProfile profile = std::move(*loaded);
    const ProfileRunRoad road{
        .store_folder =
            [&](const std::string& folder) {
                auto locked = app.state->lock();
                return update_profile_folder(locked->store, profile.id, context.owner_account, folder);
            },
        .check = [&]() -> Status {
            // The error_code form does not throw; a path that cannot be examined is reported as
            // missing, just like an absent one.
            std::error_code error;
            const auto status = std::filesystem::status(profile.source_path, error);
            if (error || !std::filesystem::exists(status)) {
                return failf(ErrorKind::SourceMissing, "Source path does not exist: {}", profile.source_path);
            }
            return {};
        },
        .snapshot =
            [&](std::optional<std::int64_t> keep_latest) {
                // Reads profile.plan.folder when called, not when the road is built.
                // run_profile_steps changes that same plan by reference, so a newly assigned
                // folder reaches the snapshot.
                return run_file_snapshot(app, permit, guard,
                                         {.paths = {profile.source_path},
                                          .trigger = trigger,
                                          .folder = profile.plan.folder,
                                          .profile = SnapshotProfile{profile.id, profile.name},
                                          .keep_latest = keep_latest});
            },
        .after_pruning = [&] { static_cast<void>(api_enforce_retention(context.api_client)); },
        .record =
            [&](const std::string& last_run, const std::optional<std::string>& next_run) {
                auto locked = app.state->lock();
                return record_profile_run(locked->store, profile_id, context.owner_account, last_run, next_run);
            },
    };
    return run_profile_steps(app, permit, guard, profile.id, profile.name, profile.plan, road);
}

} // namespace

Result<std::string> run_managed_file_profile(const AppHandle& app, const BackupContext& context,
                                             const std::string& profile_id, const std::string& trigger) {
    // The guard lives in this frame, so the operation stays registered until run_maintained_backup
    // has returned.
    auto guard = ensure_backup_account_unchanged(*app.state, context, "Backup profile", *app.engine->operations);
    if (!guard) {
        return fail(std::move(guard.error()));
    }
    return run_maintained_backup(app, *guard, [&](const SharedPermit& permit) {
        return file_profile_steps(app, permit, *guard, profile_id, trigger);
    });
}

} // namespace hoardline
