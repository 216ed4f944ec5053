#pragma once

#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

// Temporary storage credentials of a repository, or a customer-owned vault opened for work. The key pair
// is a credential: it goes to the Kopia child's environment only, never to a log, event, result or the store.
struct RepoSession {
    std::string mode; // "backup", "restore" (or "delete" for a customer-owned vault)
    std::string bucket;
    std::string prefix;
    std::string endpoint; // URL with scheme; a drive vault's folder
    std::optional<std::string> endpoint_host;
    std::string region;
    std::string access_key_id;
    std::string secret_access_key;
    std::uint64_t expires_in = 0;          // seconds of validity from the reply; 0 for a customer-owned vault
    std::optional<std::string> local_path; // a drive vault's folder; never read from JSON
    // When the keys stop working, on this machine's monotonic clock: set from `expires_in` when the reply arrives,
    // never read from JSON; none for a customer-owned vault.
    std::optional<std::chrono::steady_clock::time_point> keys_expire_at;

    friend bool operator==(const RepoSession&, const RepoSession&) = default;
};

// Reads the service's repository-session reply (object, or an array of exactly nine values).
Result<RepoSession> deserialize_repo_session(std::string_view text);

} // namespace hoardline
