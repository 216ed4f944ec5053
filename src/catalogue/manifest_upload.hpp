#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"
#include "records/kopia_snapshot.hpp"
#include "runtime/sleeper.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hoardline {

// The backup profile (or database profile) whose run made a snapshot, with its keep-latest count; sent with
// the upload as X-Hoardline-Profile-Id and X-Hoardline-Keep-Latest.
struct ManifestProfile {
    std::string profile_id;
    std::uint64_t keep_latest = 0;
};

// Real pauses; tests hand the edits a sleeper of their own.
Sleeper& default_manifest_sleeper();

// POST /backup/kopia-manifest with the whole catalogue, up to three attempts with pauses of 250 ms and 500 ms
// between them. A refusal for want of room (the service's quota words, or status 507) ends it at once, unchanged; three
// failures give "Failed to upload Kopia manifest after 3 attempts: {last failure}". Takes no lock: the edits call it
// holding the manifest lock.
Status upload_kopia_manifest(const ApiClient& api, const std::vector<KopiaSnapshot>& entries,
                             const std::optional<ManifestProfile>& profile,
                             Sleeper& sleeper = default_manifest_sleeper());

} // namespace hoardline
