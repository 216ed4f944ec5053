#pragma once

#include "common/error.hpp"
#include "main/command_registry.hpp"

namespace hoardline {

// cmd_kopia_backup, cmd_backup_folder, cmd_backup_files, cmd_kopia_restore, cmd_restore_backup,
// cmd_cancel_restore, cmd_delete_backup and cmd_delete_folder.
Status register_manual_road_commands(CommandRegistry& registry);

} // namespace hoardline
