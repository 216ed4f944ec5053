#pragma once

#include "commands/command_registry.hpp"
#include "common/error.hpp"

namespace hoardline {

// cmd_kopia_backup, cmd_backup_folder and cmd_backup_files.
Status register_backup_commands(CommandRegistry& registry);

} // namespace hoardline
