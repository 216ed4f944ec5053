#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "state/app_handle.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace hoardline {

// What the folder deletion asks of the modules that own database credentials and profile schedules;
// each module installs its part when the engine is built (`Engine::folder_deletion_hooks`). Unset parts are
// skipped.
struct FolderDeletionHooks {
    // Removes the stored password of a database profile whose row was deleted (owner key, profile id).
    std::function<void(std::string_view, std::string_view)> remove_database_credentials;
    // Publishes the account's schedule list again after profiles went.
    std::function<void(AppStateWrapper&)> sync_profile_schedules;
};
// Deletes one backup from the repository and the catalogue, with its history rows.
Result<JsonValue> cmd_delete_backup(const AppHandle& app, const std::string& key);
// Deletes a backup folder: its snapshots, the folder at the service and the profiles filed inside it.
// Answers {"deletedProfiles","deletedSnapshots","folder"}.
Result<JsonValue> cmd_delete_folder(const AppHandle& app, const std::string& name);

} // namespace hoardline
