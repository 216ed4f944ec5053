#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "operations/backup_context.hpp"
#include "state/app_handle.hpp"

#include <string>

namespace hoardline {

// One file profile of `context`'s account backed up at once into the vault it names: the managed vault's run
// (which records the run itself) or the customer vault's. The new restore point's id.
Result<std::string> run_profile_backup_now(const AppHandle& app, BackupContext context, const std::string& profile_id,
                                           const std::string& trigger);

// The "Run Now" of a profile card: the run, then one notification of its outcome (none when a sign-out stopped
// it). The id, or the error with its causes joined by ": ".
Result<JsonValue> cmd_run_profile_backup(const AppHandle& app, const std::string& profile_id);

} // namespace hoardline
