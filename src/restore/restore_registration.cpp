#include "restore/restore_registration.hpp"

#include "restore/restore_commands.hpp"

namespace hoardline {

Status register_restore_commands(CommandRegistry& registry) {
    const NamedCommandHandler handlers[] = {
        {"cmd_kopia_restore",
         [](CommandContext& ctx, const CommandArgs& args) {
             return cmd_kopia_restore(ctx.app(), args.text("snapshotId"), args.text("targetPath"));
         }},
        {"cmd_restore_backup",
         [](CommandContext& ctx, const CommandArgs& args) {
             return cmd_restore_backup(ctx.app(), args.text("key"), args.text("filename"), args.text("destination"));
         }},
        {"cmd_cancel_restore",
         [](CommandContext& ctx, const CommandArgs& args) {
             return cmd_cancel_restore(*ctx.engine().cancelled_restores, args.text("key"));
         }},
    };
    return add_command_handlers(registry, handlers);
}

} // namespace hoardline
