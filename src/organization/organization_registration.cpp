/*
 * Binds five command names to the functions that carry them out. Each registry entry pairs a name
 * and an argument type with a small handler, which takes the state, and where needed the engine,
 * from the command context and returns the command function's result unchanged, errors included.
 */
#include "organization/organization_registration.hpp"

#include "organization/organization_commands.hpp"

#include <tuple>

namespace hoardline {
namespace {

struct TokenArgs {
    std::string token;
    static constexpr std::tuple FIELDS{arg("token", &TokenArgs::token)};
};

// The argument key is the camel-case installationId although the member is installation_id, so
// renaming the member leaves the key alone.
struct InstallationArgs {
    std::string installation_id;
    static constexpr std::tuple FIELDS{arg("installationId", &InstallationArgs::installation_id)};
};

Result<JsonValue> handle_status(CommandContext& context, const NoArgs&) {
    return cmd_get_organization_installation_status(context.state(), context.engine());
}

Result<JsonValue> handle_list_available(CommandContext& context, const NoArgs&) {
    return cmd_list_available_organization_installations(context.state());
}

Result<JsonValue> handle_connect(CommandContext& context, const InstallationArgs& args) {
    return cmd_connect_organization_installation(context.state(), context.engine(), args.installation_id);
}

Result<JsonValue> handle_inspect(CommandContext& context, const TokenArgs& args) {
    return cmd_inspect_organization_installation(context.state(), args.token);
}

Result<JsonValue> handle_redeem(CommandContext& context, const TokenArgs& args) {
    return cmd_redeem_organization_installation(context.state(), context.engine(), args.token);
}

} // namespace

// Each entry's argument type must match its handler's second parameter. The status of add_commands
// goes back to the caller unchanged.
Status register_organization_commands(CommandRegistry& registry) {
    return add_commands(
        registry, //
        Command<NoArgs>{.name = "cmd_get_organization_installation_status", .handler = handle_status},
        Command<NoArgs>{.name = "cmd_list_available_organization_installations", .handler = handle_list_available},
        Command<InstallationArgs>{.name = "cmd_connect_organization_installation", .handler = handle_connect},
        Command<TokenArgs>{.name = "cmd_inspect_organization_installation", .handler = handle_inspect},
        Command<TokenArgs>{.name = "cmd_redeem_organization_installation", .handler = handle_redeem});
}

} // namespace hoardline
