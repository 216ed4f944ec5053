#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "state/app_handle.hpp"

#include <string>

namespace hoardline {

// Every restore point of a customer-owned vault, read from its repository, in Kopia's order.
Result<JsonValue> cmd_byos_list_snapshots(const AppHandle& app, const std::string& vault_id);
// Restores one restore point whole into a new "Hoardline-Restore-<UTC time>-<8 hex>" folder inside
// `target_path`; that folder's path.
Result<JsonValue> cmd_byos_restore(const AppHandle& app, const std::string& vault_id, const std::string& snapshot_id,
                                   const std::string& target_path);

} // namespace hoardline
