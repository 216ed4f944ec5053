#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"
#include "records/repo_session.hpp"
#include "records/restore_authorization.hpp"
#include "runtime/cancel_token.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

// Temporary repository credentials and the service's grant before a restore. Both hold secrets: the
// records go to the caller only and are never logged here.
namespace hoardline {

inline constexpr std::string_view REPO_SESSION_NOT_HTTPS =
    "The repository session's storage endpoint must use https (plain http is only for this computer)";

// POST /repo/session {"grantId","mode"}: the mode is sent as given, the grant as null when none. A cancelled
// token stops the request where it stands (it then fails with the transport text). A session whose endpoint is
// http:// on any host but a loopback one is refused with REPO_SESSION_NOT_HTTPS.
Result<RepoSession> api_request_repo_session(const ApiClient& client, std::string_view mode,
                                             const std::optional<std::string>& grant_id,
                                             const CancelToken& cancel = {});

// POST /restore/authorize {"bytes","reservationId","snapshotId"} with a new reservation for every call.
// The decision is returned as the service gave it; judging it is the caller's.
Result<RestoreAuthorization> api_authorize_restore(const ApiClient& client, std::string_view snapshot_id,
                                                   std::uint64_t bytes);

} // namespace hoardline
