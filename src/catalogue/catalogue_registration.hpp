#pragma once

#include "commands/command_registry.hpp"
#include "common/error.hpp"

namespace hoardline {

// cmd_list_backups, cmd_get_backup_history, cmd_get_backup_manifest, cmd_restore_selected_files,
// cmd_list_folders, cmd_move_backup and cmd_create_folder.
Status register_catalogue_commands(CommandRegistry& registry);

} // namespace hoardline
