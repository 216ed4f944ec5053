/*
 * Connects the backup, restore and deletion commands to the registry by name. Each handler reads
 * its arguments by key from CommandArgs and passes them to the command function of the same name,
 * together with the app where that function takes it. The whole table goes to the registry in one
 * call, whose status is the result.
 */
#include "flows/manual_road_registration.hpp"

#include "flows/backup_commands.hpp"
#include "flows/deletion_commands.hpp"
#include "flows/restore_commands.hpp"

#include <string_view>

namespace hoardline {

Status register_manual_road_commands(CommandRegistry& registry) {
    // Command names and argument keys are plain strings, so the compiler does not notice when a
    // caller's spelling differs from the one here.
    const NamedCommandHandler handlers[] = {
        {"cmd_kopia_backup",
         [](CommandContext& ctx, const CommandArgs& args) {
             return cmd_kopia_backup(ctx.app(), args.text("sourcePath"));
         }},
        {"cmd_backup_folder",
         [](CommandContext& ctx, const CommandArgs& args) {
             // "folder" is read as optional, unlike "path", so the command function itself
             // receives the case of no folder given.
             return cmd_backup_folder(ctx.app(), args.text("path"), args.optional_text("folder"));
         }},
        {"cmd_backup_files",
         [](CommandContext& ctx, const CommandArgs& args) {
             return cmd_backup_files(ctx.app(), args.texts("paths"), args.optional_text("folder"));
         }},
        {"cmd_kopia_restore",
         [](CommandContext& ctx, const CommandArgs& args) {
             return cmd_kopia_restore(ctx.app(), args.text("snapshotId"), args.text("targetPath"));
         }},
        {"cmd_restore_backup",
         [](CommandContext& ctx, const CommandArgs& args) {
             return cmd_restore_backup(ctx.app(), args.text("key"), args.text("filename"), args.text("destination"));
         }},
        {"cmd_cancel_restore",
         [](CommandContext&, const CommandArgs& args) { return cmd_cancel_restore(args.text("key")); }},
        {"cmd_delete_backup",
         [](CommandContext& ctx, const CommandArgs& args) { return cmd_delete_backup(ctx.app(), args.text("key")); }},
        {"cmd_delete_folder",
         [](CommandContext& ctx, const CommandArgs& args) { return cmd_delete_folder(ctx.app(), args.text("name")); }},
    };
    return add_command_handlers(registry, handlers);
}

} // namespace hoardline
