#pragma once

#include "commands/command_registry.hpp"
#include "common/error.hpp"

namespace hoardline {

// cmd_kopia_restore, cmd_restore_backup and cmd_cancel_restore.
Status register_restore_commands(CommandRegistry& registry);

} // namespace hoardline
