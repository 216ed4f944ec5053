/*
 * Binds the quick backup commands to the registry. For each command, an argument struct maps JSON
 * keys to members through its FIELDS tuple, and a small handler passes the decoded values on with
 * the app handle.
 */
#include "backup/backup_registration.hpp"

#include "backup/backup_commands.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace hoardline {
namespace {

// The key in FIELDS is the caller's spelling, sourcePath, and differs from the member's name;
// renaming the member leaves the callers' key alone.
struct SourcePathArgs {
    std::string source_path;
    static constexpr std::tuple FIELDS{arg("sourcePath", &SourcePathArgs::source_path)};
};

Result<JsonValue> handle_kopia_backup(AppCommandContext& context, const SourcePathArgs& args) {
    return cmd_kopia_backup(context.app(), args.source_path);
}

// The folder stays optional up to the command, which puts "/" in its place when it is absent.
struct BackupFolderArgs {
    std::string path;
    std::optional<std::string> folder;
    static constexpr std::tuple FIELDS{arg("path", &BackupFolderArgs::path), arg("folder", &BackupFolderArgs::folder)};
};

Result<JsonValue> handle_backup_folder(AppCommandContext& context, const BackupFolderArgs& args) {
    return cmd_backup_folder(context.app(), args.path, args.folder);
}

struct BackupFilesArgs {
    std::vector<std::string> paths;
    std::optional<std::string> folder;
    static constexpr std::tuple FIELDS{arg("paths", &BackupFilesArgs::paths), arg("folder", &BackupFilesArgs::folder)};
};

Result<JsonValue> handle_backup_files(AppCommandContext& context, const BackupFilesArgs& args) {
    return cmd_backup_files(context.app(), args.paths, args.folder);
}

} // namespace

// Each Command ties a name to a handler of the same argument type. All use the long lane, since a
// handler returns when its backup has ended.
Status register_backup_commands(CommandRegistry& registry) {
    return add_commands(
        registry, //
        Command<SourcePathArgs>{.name = "cmd_kopia_backup", .lane = Lane::Long, .handler = handle_kopia_backup},
        Command<BackupFolderArgs>{.name = "cmd_backup_folder", .lane = Lane::Long, .handler = handle_backup_folder},
        Command<BackupFilesArgs>{.name = "cmd_backup_files", .lane = Lane::Long, .handler = handle_backup_files});
}

} // namespace hoardline
