/*
 * Connects the sign-in functions to named commands. An argument struct lists its wire names in
 * FIELDS, a handler passes the arguments on together with the engine's state and turns the outcome
 * into JSON, and register_auth_commands enters name and handler in the registry. Login, recovery
 * key confirmation and unlocking share serialize_login_result, so the page gets one answer shape
 * for all three.
 */
#include "auth/auth_registration.hpp"

#include "auth/account_status.hpp"
#include "auth/login.hpp"
#include "auth/vault_steps.hpp"
#include "commands/command_answer.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace hoardline {
namespace {

// FIELDS ties each wire name to a member, such as "rememberMe" to remember_me. A member can be
// renamed freely, but changing a string changes what callers must send.
struct LoginArgs {
    std::string email;
    std::string password;
    std::optional<bool> remember_me;
    static constexpr std::tuple FIELDS{arg("email", &LoginArgs::email), arg("password", &LoginArgs::password),
                                       arg("rememberMe", &LoginArgs::remember_me)};
};

Result<JsonValue> handle_login(CommandContext& context, const LoginArgs& args) {
    // Only an explicit true remembers the session.
    const bool remember = args.remember_me.value_or(false);
    return answer(login(context.state(), *context.engine().auth, args.email, args.password, remember),
                  serialize_login_result);
}

struct ConfirmRecoveryKeyArgs {
    std::string account_password;
    bool acknowledged = false;
    static constexpr std::tuple FIELDS{arg("accountPassword", &ConfirmRecoveryKeyArgs::account_password),
                                       arg("acknowledged", &ConfirmRecoveryKeyArgs::acknowledged)};
};

// The acknowledged flag is handed on, not judged here, so a false value still reaches
// confirm_vault_recovery_key.
Result<JsonValue> handle_confirm_vault_recovery_key(CommandContext& context, const ConfirmRecoveryKeyArgs& args) {
    return answer(
        confirm_vault_recovery_key(context.state(), *context.engine().auth, args.account_password, args.acknowledged),
        serialize_login_result);
}

// The method stays plain text at this level; telling the unlock methods apart is left to
// unlock_vault.
struct UnlockVaultArgs {
    std::string method;
    std::string secret;
    std::string account_password;
    static constexpr std::tuple FIELDS{arg("method", &UnlockVaultArgs::method), arg("secret", &UnlockVaultArgs::secret),
                                       arg("accountPassword", &UnlockVaultArgs::account_password)};
};

Result<JsonValue> handle_unlock_vault(CommandContext& context, const UnlockVaultArgs& args) {
    return answer(
        unlock_vault(context.state(), *context.engine().auth, args.method, args.secret, args.account_password),
        serialize_login_result);
}

// Unlike the two account queries below, this also hands over the auth parts, since the pending
// vault step is kept there.
Result<JsonValue> handle_abandon_vault_unlock(CommandContext& context, const NoArgs&) {
    return answer_null(abandon_vault_unlock(context.state(), *context.engine().auth));
}

// get_auth_status returns a plain value and has no error to pass on, so its result is serialized
// directly.
Result<JsonValue> handle_get_auth_status(CommandContext& context, const NoArgs&) {
    return serialize_auth_status(get_auth_status(context.state()));
}

Result<JsonValue> handle_get_account(CommandContext& context, const NoArgs&) {
    // The account already arrives as JSON, so the conversion function just returns it.
    return answer(get_account(context.state()), [](const GenericJson& account) { return account; });
}

} // namespace

// The template argument of each Command must match the argument type its handler takes, with
// NoArgs for those without arguments. The status of add_commands is returned unchanged.
Status register_auth_commands(CommandRegistry& registry) {
    return add_commands(registry, //
                        Command<LoginArgs>{.name = "cmd_login", .handler = handle_login},
                        Command<ConfirmRecoveryKeyArgs>{.name = "cmd_confirm_vault_recovery_key",
                                                        .handler = handle_confirm_vault_recovery_key},
                        Command<UnlockVaultArgs>{.name = "cmd_unlock_vault", .handler = handle_unlock_vault},
                        Command<NoArgs>{.name = "cmd_abandon_vault_unlock", .handler = handle_abandon_vault_unlock},
                        Command<NoArgs>{.name = "cmd_get_auth_status", .handler = handle_get_auth_status},
                        Command<NoArgs>{.name = "cmd_get_account", .handler = handle_get_account});
}

} // namespace hoardline
