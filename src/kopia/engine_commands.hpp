#pragma once

#include "common/error.hpp"
#include "main/command_registry.hpp"

namespace hoardline {

// Adds the repository commands: cmd_kopia_list_snapshots, cmd_warm_repository, cmd_kopia_maintenance,
// cmd_kopia_set_retention ("keepLatest", read by the table as an unsigned 32-bit integer) and
// cmd_schedule_storage_cleanup.
Status register_engine_commands(CommandRegistry& registry);

} // namespace hoardline
