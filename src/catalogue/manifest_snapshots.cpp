/*
 * Fetches the snapshot catalogue and finds single records in it. The loaders build on each other:
 * the state yields a client, the client a fetch with the readers' error text, and a failure at any
 * step is passed up in place of the list.
 */
#include "catalogue/manifest_snapshots.hpp"

#include "api/catalogue_requests.hpp"

#include <algorithm>
#include <utility>

namespace hoardline {

Result<std::vector<KopiaSnapshot>> fetch_manifest_snapshots(const ApiClient& api, std::string_view invalid_text) {
    return api_fetch_kopia_manifest_snapshots(api, invalid_text);
}

Result<std::vector<KopiaSnapshot>> fetch_kopia_manifest_snapshots(const ApiClient& api) {
    return fetch_manifest_snapshots(api, "Invalid kopia snapshot manifest");
}

Result<std::vector<KopiaSnapshot>> load_kopia_manifest_snapshots(AppStateWrapper& state) {
    Result<ApiClient> api = api_client_from_state(state);
    if (!api) {
        return fail(std::move(api.error()));
    }
    return fetch_kopia_manifest_snapshots(*api);
}

// Takes the list by value so that the match can be moved out of it; a caller that still needs its
// list must pass a copy.
std::optional<KopiaSnapshot> find_snapshot_by_id(std::vector<KopiaSnapshot> snapshots, std::string_view id) {
    auto found = std::ranges::find(snapshots, id, &KopiaSnapshot::id);
    if (found == snapshots.end()) {
        return std::nullopt;
    }
    return std::move(*found);
}

} // namespace hoardline
