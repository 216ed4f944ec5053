/*
 * Connects the catalogue's command names to the functions that carry them out. Each argument
 * struct pairs JSON keys with its members in FIELDS, and the handler receives the filled struct
 * and passes the members on with the state. The handlers decide nothing themselves; results and
 * errors go back as the command functions return them.
 */
#include "catalogue/catalogue_registration.hpp"

#include "catalogue/catalogue_commands.hpp"
#include "catalogue/folder_commands.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace hoardline {
namespace {

Result<JsonValue> handle_list_backups(AppCommandContext& context, const NoArgs&) {
    return cmd_list_backups(context.state());
}

Result<JsonValue> handle_get_backup_history(CommandContext& context, const NoArgs&) {
    return cmd_get_backup_history(context.state());
}

// The JSON key in FIELDS is what the page sends, so renaming the member leaves the interface alone
// while changing the quoted text breaks it.
struct ManifestKeyArgs {
    std::string key;
    static constexpr std::tuple FIELDS{arg("key", &ManifestKeyArgs::key)};
};

// The key is declared as an argument but left unnamed here, because the answer is the same for
// every backup.
Result<JsonValue> handle_get_backup_manifest(CommandContext&, const ManifestKeyArgs&) {
    return cmd_get_backup_manifest();
}

// Read and checked like any restore's arguments, though the selective restore then always refuses.
struct RestoreSelectedFilesArgs {
    std::string key;
    std::string filename;
    std::string destination;
    std::vector<std::string> selected_paths;
    static constexpr std::tuple FIELDS{arg("key", &RestoreSelectedFilesArgs::key),
                                       arg("filename", &RestoreSelectedFilesArgs::filename),
                                       arg("destination", &RestoreSelectedFilesArgs::destination),
                                       arg("selectedPaths", &RestoreSelectedFilesArgs::selected_paths)};
};

// The arguments are unnamed because none of them can alter the refusal.
Result<JsonValue> handle_restore_selected_files(AppCommandContext&, const RestoreSelectedFilesArgs&) {
    return cmd_restore_selected_files();
}

Result<JsonValue> handle_list_folders(CommandContext& context, const NoArgs&) {
    return cmd_list_folders(context.state());
}

struct MoveBackupArgs {
    std::string key;
    std::string destination_folder;
    // The camelCase key "destinationFolder" fills `destination_folder`; the two spellings are tied
    // together only by this entry.
    static constexpr std::tuple FIELDS{arg("key", &MoveBackupArgs::key),
                                       arg("destinationFolder", &MoveBackupArgs::destination_folder)};
};

Result<JsonValue> handle_move_backup(CommandContext& context, const MoveBackupArgs& args) {
    // The lock is the engine's own and is passed by reference, so the move waits on the same
    // object as other users of that lock; a lock made here would exclude nobody.
    return cmd_move_backup(context.state(), *context.engine().manifest_lock, args.key, args.destination_folder);
}

struct CreateFolderArgs {
    std::string name;
    // Optional so that "no parent" stays distinct from an empty text; cmd_create_folder turns only
    // the former into "/".
    std::optional<std::string> parent_folder;
    static constexpr std::tuple FIELDS{arg("name", &CreateFolderArgs::name),
                                       arg("parentFolder", &CreateFolderArgs::parent_folder)};
};

Result<JsonValue> handle_create_folder(CommandContext& context, const CreateFolderArgs& args) {
    return cmd_create_folder(context.state(), args.name, args.parent_folder);
}

} // namespace

// The argument type of each Command must match its handler's second parameter. The selective
// restore is the one entry that names a lane, Lane::Long; the others keep the default. The Status
// of add_commands is returned, so the caller learns of a failed registration.
Status register_catalogue_commands(CommandRegistry& registry) {
    return add_commands(
        registry, //
        Command<NoArgs>{.name = "cmd_list_backups", .handler = handle_list_backups},
        Command<NoArgs>{.name = "cmd_get_backup_history", .handler = handle_get_backup_history},
        Command<ManifestKeyArgs>{.name = "cmd_get_backup_manifest", .handler = handle_get_backup_manifest},
        Command<RestoreSelectedFilesArgs>{
            .name = "cmd_restore_selected_files", .lane = Lane::Long, .handler = handle_restore_selected_files},
        Command<NoArgs>{.name = "cmd_list_folders", .handler = handle_list_folders},
        Command<MoveBackupArgs>{.name = "cmd_move_backup", .handler = handle_move_backup},
        Command<CreateFolderArgs>{.name = "cmd_create_folder", .handler = handle_create_folder});
}

} // namespace hoardline
