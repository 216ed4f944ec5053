#include "operations/operations_registration.hpp"

#include "commands/command_answer.hpp"
#include "operations/sign_out.hpp"
#include "records/auth_results.hpp"

namespace hoardline {
namespace {

Result<JsonValue> cmd_prepare_logout(CommandContext& context, const CommandArgs&) {
    return answer(prepare_logout(*context.engine().operations), serialize_logout_preparation);
}

Result<JsonValue> cmd_abort_logout(CommandContext& context, const CommandArgs& args) {
    return answer_null(abort_logout(*context.engine().operations, args.text("logoutToken")));
}

Result<JsonValue> cmd_logout(CommandContext& context, const CommandArgs& args) {
    return answer(logout(context.state(), context.engine(), args.text("logoutToken")), logout_result_to_json);
}

} // namespace

Status register_operations_commands(CommandRegistry& registry) {
    const NamedCommandHandler commands[] = {
        {"cmd_prepare_logout", cmd_prepare_logout},
        {"cmd_abort_logout", cmd_abort_logout},
        {"cmd_logout", cmd_logout},
    };
    return add_command_handlers(registry, commands);
}

} // namespace hoardline
