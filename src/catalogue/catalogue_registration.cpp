#include "catalogue/catalogue_registration.hpp"

#include "catalogue/catalogue_commands.hpp"
#include "catalogue/folder_commands.hpp"

namespace hoardline {

Status register_catalogue_commands(CommandRegistry& registry) {
    const NamedCommandHandler handlers[] = {
        {"cmd_list_backups", [](CommandContext& c, const CommandArgs&) { return cmd_list_backups(c.state()); }},
        {"cmd_get_backup_history",
         [](CommandContext& c, const CommandArgs&) { return cmd_get_backup_history(c.state()); }},
        {"cmd_get_backup_manifest",
         [](CommandContext&, const CommandArgs&) -> Result<JsonValue> { return cmd_get_backup_manifest(); }},
        {"cmd_restore_selected_files",
         [](CommandContext&, const CommandArgs&) { return cmd_restore_selected_files(); }},
        {"cmd_list_folders", [](CommandContext& c, const CommandArgs&) { return cmd_list_folders(c.state()); }},
        {"cmd_move_backup",
         [](CommandContext& c, const CommandArgs& args) {
             return cmd_move_backup(c.state(), *c.engine().manifest_lock, args.text("key"),
                                    args.text("destinationFolder"));
         }},
        {"cmd_create_folder",
         [](CommandContext& c, const CommandArgs& args) {
             return cmd_create_folder(c.state(), args.text("name"), args.optional_text("parentFolder"));
         }},
    };
    return add_command_handlers(registry, handlers);
}

} // namespace hoardline
