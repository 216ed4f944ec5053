/*
 * Deletes a single backup or a whole backup folder on request. Both commands register an engine
 * task, take an engine permit without waiting, delete the snapshots and only then touch the local
 * database, so a failed snapshot deletion leaves the local rows in place. The folder command first
 * copies the owner's profiles and API client out of the shared state, and after the snapshots it
 * removes the folder at the service, the profile rows, the stored database passwords and finally
 * republishes the schedules. The state lock is held just for the short database steps here, not
 * across the whole command.
 */
#include "maintenance/deletion_commands.hpp"

#include "api/catalogue_requests.hpp"
#include "catalogue/folder_filter.hpp"
#include "db/backup_profiles.hpp"
#include "db/database_profiles.hpp"
#include "maintenance/snapshot_deletion.hpp"
#include "maintenance/snapshot_pruning.hpp"
#include "maintenance/storage_cleanup.hpp"
#include "operations/backup_operation_registry.hpp"
#include "operations/engine_gates.hpp"
#include "state/app_state.hpp"

#include <mutex>
#include <optional>
#include <vector>

namespace hoardline {

namespace {

// A copy of what the folder deletion needs from the state, so that it can go on working after the
// state lock is released.
struct FolderProfiles {
    std::string owner;
    std::vector<BackupProfile> backups;
    std::vector<DatabaseProfile> databases;
    ApiClient api;
};

Result<FolderProfiles> read_folder_profiles(AppStateWrapper& state) {
    auto locked = state.lock();
    // The owner is required before anything is deleted; without a signed-in account the command
    // ends here with nothing changed.
    std::optional<std::string> owner = state_owner_key(*locked);
    if (!owner) {
        return fail("Sign in before deleting a backup folder");
    }
    auto backups = list_backup_profiles(locked->store, *owner);
    if (!backups) {
        return fail(std::move(backups.error()));
    }
    auto databases = list_database_profiles(locked->store, *owner);
    if (!databases) {
        return fail(std::move(databases.error()));
    }
    return FolderProfiles{std::move(*owner), std::move(*backups), std::move(*databases), locked->api_client};
}

// Deletes the kept rows; the identifiers of database rows actually deleted are collected even when a
// later one fails, so that their stored passwords never outlive them.
Status delete_folder_rows(AppStateWrapper& state, const std::string& owner, const std::vector<std::string>& backups,
                          const std::vector<std::string>& databases, std::vector<std::string>& deleted_databases) {
    auto locked = state.lock();
    for (const auto& id : backups) {
        if (Status deleted = delete_backup_profile(locked->store, id, owner); !deleted) {
            return deleted;
        }
    }
    for (const auto& id : databases) {
        auto changed =
            locked->store.run("DELETE FROM database_profiles WHERE id = ?1 AND owner_account = ?2", {id, owner});
        if (!changed) {
            return fail(std::move(changed.error()));
        }
        // The delete matches on both id and owner, so a count other than one means the listed row
        // is no longer there for this owner. Identifiers collected before this point stay in the
        // list for the caller.
        if (*changed != 1) {
            return fail(std::string(DATABASE_PROFILE_NOT_AVAILABLE));
        }
        // Added only after the delete succeeded, so no password is removed for a profile that
        // still exists.
        deleted_databases.push_back(id);
    }
    return {};
}

} // namespace

Result<JsonValue> cmd_delete_backup(const AppHandle& app, const std::string& key) {
    // Registered before the permit is taken, so that a sign-out that saw the task end finds the permit back.
    auto task = register_engine_task(*app.engine->operations, std::string(DELETION_TASK_LABEL));
    if (!task) {
        return fail(std::move(task.error()));
    }
    auto permit = try_engine_work(*app.engine->lock);
    if (!permit) {
        return fail(std::move(permit.error()));
    }
    // The task's operation is passed along with the permit, which ties the deletion to the
    // registered task. On failure the history rows are kept and no cleanup is queued.
    if (Status deleted = delete_snapshot_for_account(app, *permit, *app.state, key, task->shared_operation());
        !deleted) {
        return fail(deleted.error().message());
    }
    {
        auto locked = app.state->lock();
        // A history row is bookkeeping only; the snapshot is gone either way.
        static_cast<void>(locked->store.run("DELETE FROM backup_history WHERE remote_key = ?1", {key}));
    }
    // Queueing the cleanup is best effort: the backup is already deleted, so a failure here does
    // not change the answer.
    static_cast<void>(queue_storage_cleanup(app));
    return JsonValue(nullptr);
}

Result<JsonValue> cmd_delete_folder(const AppHandle& app, const std::string& name) {
    auto task = register_engine_task(*app.engine->operations, std::string(DELETION_TASK_LABEL));
    if (!task) {
        return fail(std::move(task.error()));
    }
    auto permit = try_engine_work(*app.engine->lock);
    if (!permit) {
        return fail(std::move(permit.error()));
    }
    // Read before the first deletion, so that a missing sign-in or an unreadable profile list
    // stops the command while the folder is still whole.
    auto profiles = read_folder_profiles(*app.state);
    if (!profiles) {
        return fail(profiles.error().message());
    }
    auto snapshots = delete_folder_snapshots(app, *permit, *app.state, name, task->shared_operation());
    if (!snapshots) {
        return fail(snapshots.error().message());
    }
    // If the service refuses, the command ends with the snapshots already deleted but the local
    // profiles untouched.
    if (Status forgotten = api_delete_folder(profiles->api, name); !forgotten) {
        return fail(forgotten.error().message());
    }

    // Profile folders compare byte for byte: the page shows them exactly as stored.
    std::vector<std::string> backup_ids = filter_in_folder(profiles->backups, name);
    std::vector<std::string> database_ids = filter_in_folder(profiles->databases, name);

    FolderDeletionHooks hooks = app.engine->folder_deletion_hooks->installed();
    std::vector<std::string> deleted_databases;
    // The status is held back until the passwords are dealt with. If the first of three database
    // rows is deleted and the second fails, the first one's password is still removed before the
    // error is returned.
    Status rows = delete_folder_rows(*app.state, profiles->owner, backup_ids, database_ids, deleted_databases);
    if (hooks.remove_database_credentials) {
        for (const auto& id : deleted_databases) {
            hooks.remove_database_credentials(profiles->owner, id);
        }
    }
    if (!rows) {
        return fail(rows.error().message());
    }
    if (hooks.sync_profile_schedules) {
        hooks.sync_profile_schedules(*app.state);
    }
    JsonValue result = JsonValue::object();
    // Reached only when the row deletions succeeded, so the matched identifiers give the count:
    // two backup profiles and one database profile answer 3.
    result["deletedProfiles"] = backup_ids.size() + database_ids.size();
    result["deletedSnapshots"] = snapshots->size();
    result["folder"] = name;
    return result;
}

} // namespace hoardline
