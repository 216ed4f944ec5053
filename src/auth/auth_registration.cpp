#include "auth/auth_registration.hpp"

#include "auth/account_status.hpp"
#include "auth/login.hpp"
#include "auth/vault_steps.hpp"
#include "commands/command_answer.hpp"

#include <utility>

namespace hoardline {
namespace {

Result<JsonValue> cmd_login(CommandContext& context, const CommandArgs& args) {
    // Only an explicit true remembers the session.
    const bool remember = args.optional_boolean("rememberMe").value_or(false);
    return answer(login(context.state(), *context.engine().auth, args.text("email"), args.text("password"), remember),
                  serialize_login_result);
}

Result<JsonValue> cmd_confirm_vault_recovery_key(CommandContext& context, const CommandArgs& args) {
    return answer(confirm_vault_recovery_key(context.state(), *context.engine().auth, args.text("accountPassword"),
                                             args.boolean("acknowledged")),
                  serialize_login_result);
}

Result<JsonValue> cmd_unlock_vault(CommandContext& context, const CommandArgs& args) {
    return answer(unlock_vault(context.state(), *context.engine().auth, args.text("method"), args.text("secret"),
                               args.text("accountPassword")),
                  serialize_login_result);
}

Result<JsonValue> cmd_abandon_vault_unlock(CommandContext& context, const CommandArgs&) {
    return answer_null(abandon_vault_unlock(context.state(), *context.engine().auth));
}

Result<JsonValue> cmd_get_auth_status(CommandContext& context, const CommandArgs&) {
    return serialize_auth_status(get_auth_status(context.state()));
}

Result<JsonValue> cmd_get_account(CommandContext& context, const CommandArgs&) {
    return answer(get_account(context.state()), [](const GenericJson& account) { return account; });
}

} // namespace

Status register_auth_commands(CommandRegistry& registry) {
    const NamedCommandHandler commands[] = {
        {"cmd_login", cmd_login},
        {"cmd_confirm_vault_recovery_key", cmd_confirm_vault_recovery_key},
        {"cmd_unlock_vault", cmd_unlock_vault},
        {"cmd_abandon_vault_unlock", cmd_abandon_vault_unlock},
        {"cmd_get_auth_status", cmd_get_auth_status},
        {"cmd_get_account", cmd_get_account},
    };
    return add_command_handlers(registry, commands);
}

} // namespace hoardline
