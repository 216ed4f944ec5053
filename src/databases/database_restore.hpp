#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "state/app_handle.hpp"

#include <string>

namespace hoardline {

// Streams a database restore point of the profile back into its server through the client tool, under a
// shared engine permit, with "restore-progress" and "database-restore-progress" events and a job report.
// `cmd_cancel_restore` with the snapshot id stops it. Answers null.
Result<JsonValue> cmd_restore_database_backup(const AppHandle& app, const std::string& profile_id,
                                              const std::string& snapshot_id);

} // namespace hoardline
