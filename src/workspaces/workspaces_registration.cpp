/*
 * Binds the two workspace commands to their names and passes each call on to its function with the
 * state, and for a switch also the engine.
 */
#include "workspaces/workspaces_registration.hpp"

#include "workspaces/workspace_commands.hpp"

#include <tuple>

namespace hoardline {
namespace {

struct SwitchWorkspaceArgs {
    std::string workspace_id;
    // Ties the invocation's "workspaceId" key to the member that the handler reads.
    static constexpr std::tuple FIELDS{arg("workspaceId", &SwitchWorkspaceArgs::workspace_id)};
};

Result<JsonValue> handle_list_account_workspaces(CommandContext& context, const NoArgs&) {
    return cmd_list_account_workspaces(context.state());
}

// The identifier goes on as received; cmd_switch_account_workspace trims it before comparing or
// sending it.
Result<JsonValue> handle_switch_account_workspace(CommandContext& context, const SwitchWorkspaceArgs& args) {
    return cmd_switch_account_workspace(context.state(), context.engine(), args.workspace_id);
}

} // namespace

Status register_workspaces_commands(CommandRegistry& registry) {
    return add_commands(
        registry, //
        Command<NoArgs>{.name = "cmd_list_account_workspaces", .handler = handle_list_account_workspaces},
        Command<SwitchWorkspaceArgs>{.name = "cmd_switch_account_workspace",
                                     .handler = handle_switch_account_workspace});
}

} // namespace hoardline
