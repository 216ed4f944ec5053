#pragma once

#include "commands/command_registry.hpp"
#include "common/error.hpp"

namespace hoardline {

// cmd_login, cmd_confirm_vault_recovery_key, cmd_unlock_vault, cmd_abandon_vault_unlock, cmd_get_auth_status
// and cmd_get_account.
Status register_auth_commands(CommandRegistry& registry);

} // namespace hoardline
