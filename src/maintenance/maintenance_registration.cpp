#include "maintenance/maintenance_registration.hpp"

#include "maintenance/deletion_commands.hpp"
#include "maintenance/repository_listing.hpp"
#include "maintenance/repository_maintenance.hpp"
#include "maintenance/storage_cleanup.hpp"

namespace hoardline {

Status register_maintenance_commands(CommandRegistry& registry) {
    const NamedCommandHandler commands[] = {
        {"cmd_kopia_list_snapshots",
         [](CommandContext& context, const CommandArgs&) { return cmd_kopia_list_snapshots(context.state()); }},
        {"cmd_warm_repository",
         [](CommandContext& context, const CommandArgs&) { return cmd_warm_repository(context.app()); }},
        {"cmd_kopia_maintenance",
         [](CommandContext& context, const CommandArgs&) { return cmd_kopia_maintenance(context.app()); }},
        {"cmd_kopia_set_retention",
         [](CommandContext& context, const CommandArgs& args) {
             return cmd_kopia_set_retention(context.app(), args.u32("keepLatest"));
         }},
        {"cmd_schedule_storage_cleanup",
         [](CommandContext& context, const CommandArgs&) { return cmd_schedule_storage_cleanup(context.app()); }},
        {"cmd_delete_backup",
         [](CommandContext& ctx, const CommandArgs& args) { return cmd_delete_backup(ctx.app(), args.text("key")); }},
        {"cmd_delete_folder",
         [](CommandContext& ctx, const CommandArgs& args) { return cmd_delete_folder(ctx.app(), args.text("name")); }},
    };
    return add_command_handlers(registry, commands);
}

} // namespace hoardline
