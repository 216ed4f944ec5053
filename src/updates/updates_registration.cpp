/*
 * Registers the command that installs an update; its handler takes an AppCommandContext because it
 * needs the app itself, and it runs in the long lane.
 */
#include "updates/updates_registration.hpp"

#include "updates/install_update.hpp"

namespace hoardline {
namespace {

Result<JsonValue> handle_install_update(AppCommandContext& context, const NoArgs&) {
    return cmd_install_update(context.app());
}

} // namespace

Status register_updates_commands(CommandRegistry& registry) {
    return add_commands(
        registry, Command<NoArgs>{.name = "cmd_install_update", .lane = Lane::Long, .handler = handle_install_update});
}

} // namespace hoardline
