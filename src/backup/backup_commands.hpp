#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "state/app_handle.hpp"

#include <optional>
#include <string>
#include <vector>

namespace hoardline {

// The quick backups into the managed vault. Each returns the new snapshot's identifier, or the run's
// own error message, and sends one outcome notice (none when a sign-out stopped the run).
Result<JsonValue> cmd_kopia_backup(const AppHandle& app, const std::string& source_path);
Result<JsonValue> cmd_backup_folder(const AppHandle& app, const std::string& path,
                                    const std::optional<std::string>& folder);
Result<JsonValue> cmd_backup_files(const AppHandle& app, const std::vector<std::string>& paths,
                                   const std::optional<std::string>& folder);

} // namespace hoardline
