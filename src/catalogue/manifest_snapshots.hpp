#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"
#include "records/kopia_snapshot.hpp"
#include "state/app_state.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace hoardline {

// GET /backup/kopia-manifest read as snapshot records in the reply's order, unsorted and unfiltered; the fetch's
// error unchanged, or `invalid_text` over the reading error when the reply is not an array of records.
Result<std::vector<KopiaSnapshot>> fetch_manifest_snapshots(const ApiClient& api, std::string_view invalid_text);

// The catalogue as the readers see it: an unreadable one is "Invalid kopia snapshot manifest".
Result<std::vector<KopiaSnapshot>> fetch_kopia_manifest_snapshots(const ApiClient& api);
// The same with a copy of the state's client, taken under its lock and used after it is released.
Result<std::vector<KopiaSnapshot>> load_kopia_manifest_snapshots(AppStateWrapper& state);

// The first record whose id equals `id` byte for byte.
std::optional<KopiaSnapshot> find_snapshot_by_id(std::vector<KopiaSnapshot> snapshots, std::string_view id);

} // namespace hoardline
