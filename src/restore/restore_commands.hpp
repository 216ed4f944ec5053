#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "kopia/restore_cancel.hpp"
#include "state/app_handle.hpp"

#include <string>

namespace hoardline {

// Restores a stored backup into a new item inside `destination`, through a temporary folder moved into
// place only after a successful restore; a failed or cancelled restore leaves nothing behind.
Result<JsonValue> cmd_restore_backup(const AppHandle& app, const std::string& key, const std::string& filename,
                                     const std::string& destination);
// Restores a snapshot straight into `target_path`.
Result<JsonValue> cmd_kopia_restore(const AppHandle& app, const std::string& snapshot_id,
                                    const std::string& target_path);
// Asks the running restore of `key` to stop; always succeeds.
Result<JsonValue> cmd_cancel_restore(CancelledRestores& cancels, const std::string& key);

} // namespace hoardline
