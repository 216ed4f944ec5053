#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "operations/backup_context.hpp"
#include "state/app_handle.hpp"

#include <string>

namespace hoardline {

// One file profile of `context`'s account backed up into the vault it names: the managed vault's run (which records
// the run itself) or the customer vault's. The new restore point's id.
Result<std::string> run_file_profile(const AppHandle& app, const BackupContext& context, const std::string& profile_id,
                                     const std::string& trigger);

// The user's "Run now" of a file profile: the profile claimed, the run, and the end of a manual run.
Result<std::string> run_file_profile_now(const AppHandle& app, const std::string& profile_id);

// The "Run Now" of a profile card: run_file_profile_now's answer.
Result<JsonValue> cmd_run_profile_backup(const AppHandle& app, const std::string& profile_id);

} // namespace hoardline
