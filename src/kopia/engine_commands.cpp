/*
 * Enters the repository commands into the registry under their names. The listing handler works on
 * the context's state and the others on its app; only the retention handler reads an argument. The
 * status of adding the table is returned to the caller.
 */
#include "kopia/engine_commands.hpp"

#include "kopia/engine_commands_listing.hpp"
#include "kopia/engine_commands_maintenance.hpp"
#include "kopia/storage_cleanup.hpp"

namespace hoardline {

Status register_engine_commands(CommandRegistry& registry) {
    // The lambdas capture nothing, so the handlers hold no reference to this function's locals.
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
    };
    return add_command_handlers(registry, commands);
}

} // namespace hoardline
