#include "backup/backup_registration.hpp"

#include "backup/backup_commands.hpp"

namespace hoardline {

Status register_backup_commands(CommandRegistry& registry) {
    const NamedCommandHandler handlers[] = {
        {"cmd_kopia_backup",
         [](CommandContext& ctx, const CommandArgs& args) {
             return cmd_kopia_backup(ctx.app(), args.text("sourcePath"));
         }},
        {"cmd_backup_folder",
         [](CommandContext& ctx, const CommandArgs& args) {
             return cmd_backup_folder(ctx.app(), args.text("path"), args.optional_text("folder"));
         }},
        {"cmd_backup_files",
         [](CommandContext& ctx, const CommandArgs& args) {
             return cmd_backup_files(ctx.app(), args.texts("paths"), args.optional_text("folder"));
         }},
    };
    return add_command_handlers(registry, handlers);
}

} // namespace hoardline
