#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "records/kopia_snapshot.hpp"
#include "state/app_handle.hpp"
#include "state/app_state.hpp"

#include <string_view>
#include <vector>

namespace hoardline {

inline constexpr std::string_view INVALID_SNAPSHOT_MANIFEST = "Invalid kopia snapshot manifest";

// The service's catalogue of the account's snapshots, complete and in its order; Kopia is not run. Needs only
// the account's bearer: it works with the vault locked and alongside any engine work.
Result<std::vector<KopiaSnapshot>> list_manifest_snapshots(AppStateWrapper& state);

// The catalogue as a JSON array of snapshot records.
Result<JsonValue> cmd_kopia_list_snapshots(AppStateWrapper& state);

// Connects the managed repository ahead of use and leaves its session in the connection cache; refused at
// once while the engine is held (or awaited) exclusively. Null on success.
Result<JsonValue> cmd_warm_repository(const AppHandle& app);

} // namespace hoardline
