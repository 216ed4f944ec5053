#pragma once

#include "api/api_client.hpp"
#include "catalogue/manifest_lock.hpp"
#include "catalogue/manifest_upload.hpp"
#include "common/error.hpp"
#include "records/kopia_snapshot.hpp"
#include "runtime/sleeper.hpp"

#include <optional>
#include <string_view>
#include <vector>

// The edits of the service's snapshot catalogue: each fetches the whole catalogue, changes it here and uploads
// it whole again, all under the engine's manifest lock. The catalogue lives only at the service.
namespace hoardline {

// The catalogue after an add: entries with the snapshot's id dropped, the snapshot appended, then a stable
// sort by startTime, newest first (the times compared, not their texts), so it follows its equals.
std::vector<KopiaSnapshot> manifest_with_snapshot(std::vector<KopiaSnapshot> entries, KopiaSnapshot snapshot);

// Adds (or replaces) the snapshot and uploads with the profile's headers when one is given. Fails with the
// fetch's error, "Invalid Kopia snapshot manifest" (nothing uploaded) or the upload's error.
Status add_manifest_snapshot(const ApiClient& api, ManifestLock& manifest, KopiaSnapshot snapshot,
                             const std::optional<ManifestProfile>& profile,
                             Sleeper& sleeper = default_manifest_sleeper());

// Drops every entry with the id, keeping the fetched order, and uploads without profile headers, also when
// nothing matched.
Status remove_manifest_snapshot(const ApiClient& api, ManifestLock& manifest, std::string_view snapshot_id,
                                Sleeper& sleeper = default_manifest_sleeper());

} // namespace hoardline
