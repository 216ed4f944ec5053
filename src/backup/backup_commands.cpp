/*
 * Checks what the user picked and runs it as a quick backup. The commands differ in their checks,
 * the name they give the run and the default folder; quick_backup then runs the snapshot and
 * passes its outcome through end_manual_run for the notice and the answer.
 */
#include "backup/backup_commands.hpp"

#include "backup/manual_run.hpp"
#include "backup/snapshot_backup.hpp"
#include "catalogue/source_names.hpp"
#include "operations/backup_context.hpp"

#include <filesystem>
#include <system_error>

namespace hoardline {

namespace {

// The client for the notice is fetched first, so without one no backup starts.
Result<JsonValue> quick_backup(const AppHandle& app, const std::string& name, std::vector<std::string> paths,
                               std::string folder) {
    auto api = api_client_from_state(*app.state);
    if (!api) {
        return fail(std::move(api.error()));
    }
    auto ended = end_manual_run(*api, name, "Quick backup",
                                run_quick_backup(app, std::move(paths), "manual", std::move(folder)));
    if (!ended) {
        return fail(std::move(ended.error()));
    }
    return JsonValue(std::move(*ended));
}

// A link whose target is gone counts as missing, and so does a path whose lookup fails; the error
// code overload keeps such failures from throwing.
bool exists_following_links(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error) && !error;
}

} // namespace

Result<JsonValue> cmd_kopia_backup(const AppHandle& app, const std::string& source_path) {
    return quick_backup(app, kopia_backup_name(source_path), {source_path}, "/");
}

Result<JsonValue> cmd_backup_folder(const AppHandle& app, const std::string& path,
                                    const std::optional<std::string>& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error) || error) {
        return failf("Not a directory: {}", path);
    }
    return quick_backup(app, backup_folder_name(path), {path}, folder.value_or("/"));
}

Result<JsonValue> cmd_backup_files(const AppHandle& app, const std::vector<std::string>& paths,
                                   const std::optional<std::string>& folder) {
    if (paths.empty()) {
        return fail("No files selected");
    }
    // All paths are checked before the run starts, so one missing file refuses the whole selection
    // and sends no notice.
    for (const auto& path : paths) {
        if (!exists_following_links(path)) {
            return failf("File not found: {}", path);
        }
    }
    return quick_backup(app, backup_files_name(paths), paths, folder.value_or("/"));
}

} // namespace hoardline
