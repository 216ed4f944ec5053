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

Result<JsonValue> handle_kopia_list_snapshots(CommandContext& context, const NoArgs&) {
    return cmd_kopia_list_snapshots(context.state());
}

Result<JsonValue> handle_warm_repository(CommandContext& context, const NoArgs&) {
    return cmd_warm_repository(context.app());
}

Result<JsonValue> handle_kopia_maintenance(CommandContext& context, const NoArgs&) {
    return cmd_kopia_maintenance(context.app());
}

struct RetentionArgs {
    std::uint32_t keep_latest = 0;
    static constexpr std::tuple FIELDS{arg("keepLatest", &RetentionArgs::keep_latest)};
};

Result<JsonValue> handle_kopia_set_retention(CommandContext& context, const RetentionArgs& args) {
    return cmd_kopia_set_retention(context.app(), args.keep_latest);
}

Result<JsonValue> handle_schedule_storage_cleanup(CommandContext& context, const NoArgs&) {
    return cmd_schedule_storage_cleanup(context.app());
}

struct BackupKeyArgs {
    std::string key;
    static constexpr std::tuple FIELDS{arg("key", &BackupKeyArgs::key)};
};

Result<JsonValue> handle_delete_backup(CommandContext& context, const BackupKeyArgs& args) {
    return cmd_delete_backup(context.app(), args.key);
}

struct FolderNameArgs {
    std::string name;
    static constexpr std::tuple FIELDS{arg("name", &FolderNameArgs::name)};
};

Result<JsonValue> handle_delete_folder(CommandContext& context, const FolderNameArgs& args) {
    return cmd_delete_folder(context.app(), args.name);
}

} // namespace

Status register_maintenance_commands(CommandRegistry& registry) {
    return add_commands(
        registry, //
        Command<NoArgs>{.name = "cmd_kopia_list_snapshots", .app = true, .handler = handle_kopia_list_snapshots},
        Command<NoArgs>{.name = "cmd_warm_repository", .app = true, .handler = handle_warm_repository},
        Command<NoArgs>{
            .name = "cmd_kopia_maintenance", .app = true, .lane = Lane::Long, .handler = handle_kopia_maintenance},
        Command<RetentionArgs>{.name = "cmd_kopia_set_retention", .app = true, .handler = handle_kopia_set_retention},
        Command<NoArgs>{.name = "cmd_schedule_storage_cleanup",
                        .app = true,
                        .runs = Runs::Sync,
                        .handler = handle_schedule_storage_cleanup},
        Command<BackupKeyArgs>{
            .name = "cmd_delete_backup", .app = true, .lane = Lane::Long, .handler = handle_delete_backup},
        Command<FolderNameArgs>{
            .name = "cmd_delete_folder", .app = true, .lane = Lane::Long, .handler = handle_delete_folder});
}

} // namespace hoardline
