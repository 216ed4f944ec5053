/*
 * Connects the sign-out handshake to the command registry. Each handler passes its arguments and
 * the engine's parts to the matching sign-out function and turns the outcome into a JSON answer.
 * The token that cmd_prepare_logout hands out must come back as logoutToken in the abort or the
 * logout.
 */
#include "operations/operations_registration.hpp"

#include "commands/command_answer.hpp"
#include "operations/sign_out.hpp"
#include "records/auth_results.hpp"

#include <string>
#include <tuple>

namespace hoardline {
namespace {

struct LogoutTokenArgs {
    std::string logout_token;
    static constexpr std::tuple FIELDS{arg("logoutToken", &LogoutTokenArgs::logout_token)};
};

Result<JsonValue> handle_prepare_logout(CommandContext& context, const NoArgs&) {
    return answer(prepare_logout(*context.engine().operations), serialize_logout_preparation);
}

Result<JsonValue> handle_abort_logout(CommandContext& context, const LogoutTokenArgs& args) {
    return answer_null(abort_logout(*context.engine().operations, args.logout_token));
}

Result<JsonValue> handle_logout(CommandContext& context, const LogoutTokenArgs& args) {
    return answer(logout(context.state(), context.engine(), args.logout_token), logout_result_to_json);
}

} // namespace

Status register_operations_commands(CommandRegistry& registry) {
    // The logout may wait for running operations to end, so it isn't marked Runs::Sync like the
    // two commands around the reservation.
    return add_commands(
        registry, //
        Command<NoArgs>{.name = "cmd_prepare_logout", .runs = Runs::Sync, .handler = handle_prepare_logout},
        Command<LogoutTokenArgs>{.name = "cmd_abort_logout", .runs = Runs::Sync, .handler = handle_abort_logout},
        Command<LogoutTokenArgs>{.name = "cmd_logout", .handler = handle_logout});
}

} // namespace hoardline
