/*
 * Edits the remote catalogue by reading it, changing the list in memory and writing it back whole.
 * Both edits hold the caller's ManifestLock from the fetch to the end of the upload, and a failed
 * fetch ends them before anything is written.
 */
#include "catalogue/server_manifest.hpp"

#include "catalogue/manifest_snapshots.hpp"
#include "kopia/snapshot_retention.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>

namespace hoardline {
namespace {

// Differs from the readers' text in manifest_snapshots.cpp by its capital K, so the two are not
// interchangeable.
constexpr std::string_view INVALID_MANIFEST = "Invalid Kopia snapshot manifest";

} // namespace

std::vector<KopiaSnapshot> manifest_with_snapshot(std::vector<KopiaSnapshot> entries, KopiaSnapshot snapshot) {
    // Must come before the push_back, which moves the snapshot and with it the id compared here.
    std::erase_if(entries, [&](const KopiaSnapshot& entry) { return entry.id == snapshot.id; });
    entries.push_back(std::move(snapshot));
    sort_started_later(entries);
    return entries;
}

Status add_manifest_snapshot(const ApiClient& api, ManifestLock& manifest, KopiaSnapshot snapshot,
                             const std::optional<ManifestProfile>& profile, Sleeper& sleeper) {
    // Taken before the fetch: if two adds both read [x], they would upload [x, a] and [x, b], and
    // the later upload would lose the other's entry.
    std::lock_guard lock(manifest);
    Result<std::vector<KopiaSnapshot>> entries = fetch_manifest_snapshots(api, INVALID_MANIFEST);
    // Going on without a list would replace the service's whole catalogue with only the new entry.
    if (!entries) {
        return fail(std::move(entries.error()));
    }
    return upload_kopia_manifest(api, manifest_with_snapshot(std::move(*entries), std::move(snapshot)), profile,
                                 sleeper);
}

Status remove_manifest_snapshot(const ApiClient& api, ManifestLock& manifest, std::string_view snapshot_id,
                                Sleeper& sleeper) {
    std::lock_guard lock(manifest);
    Result<std::vector<KopiaSnapshot>> entries = fetch_manifest_snapshots(api, INVALID_MANIFEST);
    if (!entries) {
        return fail(std::move(entries.error()));
    }
    std::erase_if(*entries, [&](const KopiaSnapshot& entry) { return entry.id == snapshot_id; });
    return upload_kopia_manifest(api, *entries, std::nullopt, sleeper);
}

} // namespace hoardline
