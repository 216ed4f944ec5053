#pragma once

#include "commands/command_registry.hpp"
#include "common/error.hpp"

namespace hoardline {

// The sign-out handshake: cmd_prepare_logout, cmd_abort_logout and cmd_logout.
Status register_operations_commands(CommandRegistry& registry);

} // namespace hoardline
