#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "state/app_handle.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace hoardline {

// What the folder deletion asks of the modules that own database credentials and profile schedules;
// each module installs its part when the engine is built. Unset parts are skipped.
struct FolderDeletionHooks {
    // Removes the stored password of a database profile whose row was deleted (owner key, profile id).
    std::function<void(std::string_view, std::string_view)> remove_database_credentials;
    // Publishes the account's schedule list again after profiles went.
    std::function<void(AppStateWrapper&)> sync_profile_schedules;
};
// An engine's installed hooks (`Engine::folder_deletion_hooks`). Safe from any thread.
class FolderDeletionHookSlot {
public:
    FolderDeletionHookSlot() = default;
    FolderDeletionHookSlot(const FolderDeletionHookSlot&) = delete;
    FolderDeletionHookSlot& operator=(const FolderDeletionHookSlot&) = delete;

    void install(FolderDeletionHooks hooks);
    FolderDeletionHooks installed() const;

private:
    mutable std::mutex mutex_;
    FolderDeletionHooks hooks_;
};

// Deletes one backup from the repository and the catalogue, with its history rows.
Result<JsonValue> cmd_delete_backup(const AppHandle& app, const std::string& key);
// Deletes a backup folder: its snapshots, the folder at the service and the profiles filed inside it.
// Answers {"deletedProfiles","deletedSnapshots","folder"}.
Result<JsonValue> cmd_delete_folder(const AppHandle& app, const std::string& name);

} // namespace hoardline
