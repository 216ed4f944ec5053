/*
 * Connects the repository and deletion commands to the command registry. Each command pairs a name
 * with an argument type and a small handler; the handler receives the parsed arguments, takes the
 * application handle or the state from the context and forwards to the function that does the
 * work, returning its result unchanged. Commands without arguments use NoArgs.
 */
#include "maintenance/maintenance_registration.hpp"

#include "maintenance/deletion_commands.hpp"
#include "maintenance/repository_listing.hpp"
#include "maintenance/repository_maintenance.hpp"
#include "maintenance/storage_cleanup.hpp"

#include <cstdint>
#include <string>
#include <tuple>

namespace hoardline {
namespace {

// Listing needs only the shared state, whereas the other handlers here pass on the whole
// application handle.
Result<JsonValue> handle_kopia_list_snapshots(AppCommandContext& context, const NoArgs&) {
    return cmd_kopia_list_snapshots(context.state());
}

Result<JsonValue> handle_warm_repository(AppCommandContext& context, const NoArgs&) {
    return cmd_warm_repository(context.app());
}

Result<JsonValue> handle_kopia_maintenance(AppCommandContext& context, const NoArgs&) {
    return cmd_kopia_maintenance(context.app());
}

// FIELDS ties the JSON name to the member that receives it. The two are spelled differently, so
// renaming the member leaves the page's "keepLatest" as it is, while changing the string breaks
// callers.
struct RetentionArgs {
    std::uint32_t keep_latest = 0;
    static constexpr std::tuple FIELDS{arg("keepLatest", &RetentionArgs::keep_latest)};
};

Result<JsonValue> handle_kopia_set_retention(AppCommandContext& context, const RetentionArgs& args) {
    return cmd_kopia_set_retention(context.app(), args.keep_latest);
}

Result<JsonValue> handle_schedule_storage_cleanup(AppCommandContext& context, const NoArgs&) {
    return cmd_schedule_storage_cleanup(context.app());
}

struct BackupKeyArgs {
    std::string key;
    static constexpr std::tuple FIELDS{arg("key", &BackupKeyArgs::key)};
};

Result<JsonValue> handle_delete_backup(AppCommandContext& context, const BackupKeyArgs& args) {
    return cmd_delete_backup(context.app(), args.key);
}

struct FolderNameArgs {
    std::string name;
    static constexpr std::tuple FIELDS{arg("name", &FolderNameArgs::name)};
};

Result<JsonValue> handle_delete_folder(AppCommandContext& context, const FolderNameArgs& args) {
    return cmd_delete_folder(context.app(), args.name);
}

} // namespace

// The returned Status is that of add_commands, so a refused command reaches the caller. Engine
// maintenance and both deletions are put on the long lane, while queueing a storage cleanup is
// marked to run synchronously. A new command needs its argument type, its handler and an entry
// here.
Status register_maintenance_commands(CommandRegistry& registry) {
    return add_commands(
        registry, //
        Command<NoArgs>{.name = "cmd_kopia_list_snapshots", .handler = handle_kopia_list_snapshots},
        Command<NoArgs>{.name = "cmd_warm_repository", .handler = handle_warm_repository},
        Command<NoArgs>{.name = "cmd_kopia_maintenance", .lane = Lane::Long, .handler = handle_kopia_maintenance},
        Command<RetentionArgs>{.name = "cmd_kopia_set_retention", .handler = handle_kopia_set_retention},
        Command<NoArgs>{
            .name = "cmd_schedule_storage_cleanup", .runs = Runs::Sync, .handler = handle_schedule_storage_cleanup},
        Command<BackupKeyArgs>{.name = "cmd_delete_backup", .lane = Lane::Long, .handler = handle_delete_backup},
        Command<FolderNameArgs>{.name = "cmd_delete_folder", .lane = Lane::Long, .handler = handle_delete_folder});
}

} // namespace hoardline
