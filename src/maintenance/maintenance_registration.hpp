#pragma once

#include "commands/command_registry.hpp"
#include "common/error.hpp"

namespace hoardline {

// The repository commands cmd_kopia_list_snapshots, cmd_warm_repository, cmd_kopia_maintenance,
// cmd_kopia_set_retention ("keepLatest", an unsigned 32-bit integer) and cmd_schedule_storage_cleanup, and
// the deletions cmd_delete_backup and cmd_delete_folder.
Status register_maintenance_commands(CommandRegistry& registry);

} // namespace hoardline
