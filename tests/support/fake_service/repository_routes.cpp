// Repository sessions (temporary bucket credentials) and restore authorization.

#include "fake_service/bucket_provisioner.hpp"
#include "fake_service/routes.hpp"
#include "fake_service/token_text.hpp"

#include <cstdio>

namespace hoardline::fake {

namespace {

// 32 characters, capitals and the digits 2 to 7; the secrets below draw from 62.
constexpr std::string_view KEY_ID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view SECRET_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view REPOSITORY_PREFIX = "vault/";

// Workspace 7 gets "hoardline-service-7". The name depends on the id alone, so all sessions of a
// workspace share one bucket, which provision relies on.
std::string bucket_name(std::uint64_t service_id) {
    return "hoardline-service-" + std::to_string(service_id);
}

// Gives nullptr for an unknown grant, for one of another workspace and for an expired one; a grant
// with expires_at 1000 is already invalid at 1000. The pointer leads into state.restore_grants, so
// do not keep it across an addition to that list.
const RestoreGrant* valid_grant(const FakeState& state, std::uint64_t service_id, const std::string& grant_id) {
    for (const auto& grant : state.restore_grants) {
        if (grant.grant_id == grant_id && grant.service_id == service_id) {
            return grant.expires_at > state.now() ? &grant : nullptr;
        }
    }
    return nullptr;
}

// Rewrites the bucket's access keys with every pair of it that has not expired yet, the new one included.
std::expected<void, std::string> provision(const FakeState& state, const IssuedRepoSession& issued) {
    // Without a local root, or with an outside S3 server configured, there are no bucket folders
    // to prepare. That counts as success, and the session is still issued.
    if (state.s3_root().empty() || !state.options().storage_endpoint.empty()) {
        return {};
    }
    // Pointers into state.repo_sessions, used just for the call below, while the list does not
    // change.
    std::vector<const IssuedRepoSession*> accepted;
    for (const auto& session : state.repo_sessions) {
        // Backup and restore sessions count alike, so issuing a new pair does not cut off one
        // still in use. A pair expiring at this very moment is left out.
        if (session.bucket == issued.bucket && session.endpoint_host == issued.endpoint_host &&
            session.expires_at > state.now()) {
            accepted.push_back(&session);
        }
    }
    return provision_bucket(state.s3_root(), issued.endpoint_host, issued.bucket, accepted);
}

std::string endpoint_host(const FakeServiceOptions& options) {
    const std::string& url = options.storage_endpoint;
    if (url.empty()) {
        return options.storage_endpoint_host;
    }
    auto scheme_end = url.find("://");
    return scheme_end == std::string::npos ? url : url.substr(scheme_end + 3);
}

std::string endpoint_url(const FakeServiceOptions& options) {
    return options.storage_endpoint.empty() ? "https://" + options.storage_endpoint_host : options.storage_endpoint;
}

// Checks the request, then records a session with fresh keys, prepares the bucket for it, and
// takes the record back if that fails.
Reply repo_session(FakeState& state, const Call& call) {
    auto body = body_object(call.request).value_or(Json::object());
    auto mode = text_member(body, "mode");
    // A missing grantId and an explicit null both become a null value here; a number or an object
    // is refused below.
    Json grant_value = body.contains("grantId") ? body["grantId"] : Json();
    if (!mode || !(grant_value.is_null() || grant_value.is_string())) {
        return api_error(400, "invalid_request", "mode is required and grantId must be a text or null");
    }
    if (*mode != "backup" && *mode != "restore") {
        return api_error(400, "invalid_mode", "mode must be backup or restore");
    }
    std::uint64_t service_id = call.caller->service_id;
    std::optional<std::string> grant_id;
    if (grant_value.is_string()) {
        grant_id = grant_value.get<std::string>();
    }
    // Applies to both modes: a backup needs no grant, but one that names an invalid grant is
    // refused as well.
    if (grant_id && valid_grant(state, service_id, *grant_id) == nullptr) {
        return api_error(403, "invalid_grant", "The restore grant is not valid");
    }
    if (*mode == "restore" && !grant_id) {
        return api_error(403, "grant_required", "A restore session needs a restore authorization");
    }

    const auto& options = state.options();
    // Filled by position, so the order must follow the fields of IssuedRepoSession; several
    // neighbours are strings, and a swap would still compile. The key id has 4 + 16 = 20
    // characters.
    IssuedRepoSession issued{service_id,
                             *mode,
                             grant_id,
                             bucket_name(service_id),
                             std::string(REPOSITORY_PREFIX),
                             endpoint_host(options),
                             "AKFS" + random_text(16, KEY_ID_ALPHABET),
                             random_text(40, SECRET_ALPHABET),
                             state.now() + options.repo_session_lifetime.count()};
    // Added before provision runs, because provision collects the accepted keys from this list and
    // would otherwise leave out the new pair.
    state.repo_sessions.push_back(issued);
    if (auto provisioned = provision(state, issued); !provisioned) {
        // The new session is still the last element, so this removes exactly the one whose keys
        // the client will not receive.
        state.repo_sessions.pop_back();
        std::fprintf(stderr, "fake_service: bucket provisioning failed: %s\n", provisioned.error().c_str());
        return api_error(500, "storage_unavailable", "The storage bucket could not be prepared");
    }
    // expiresIn is a duration, unlike the moment kept in issued.expires_at.
    return json_reply(200, Json{{"mode", issued.mode},
                                {"bucket", issued.bucket},
                                {"prefix", issued.prefix},
                                {"endpoint", endpoint_url(options)},
                                {"endpointHost", issued.endpoint_host},
                                {"region", options.storage_region},
                                {"accessKeyId", issued.access_key_id},
                                {"secretAccessKey", issued.secret_access_key},
                                {"expiresIn", options.repo_session_lifetime.count()}});
}

// Shared by the first grant and its repetition, so both replies have the same form.
Json grant_reply(const RestoreGrant& grant) {
    return Json{{"authorized", true}, {"grantId", grant.grant_id}, {"grantExpiresAt", rfc3339_utc(grant.expires_at)}};
}

// Grants the restore of one snapshot and counts its bytes as egress of the workspace. The grantId
// returned is what repo_session asks for in restore mode.
Reply authorize_restore(FakeState& state, const Call& call) {
    auto body = body_object(call.request).value_or(Json::object());
    auto snapshot_id = text_member(body, "snapshotId");
    auto bytes = unsigned_member(body, "bytes");
    auto reservation_id = text_member(body, "reservationId");
    if (!snapshot_id || !bytes || !reservation_id || reservation_id->empty()) {
        return api_error(400, "invalid_request", "snapshotId, bytes and reservationId are required");
    }
    Service& service = caller_service(state, call);
    // Looks in the manifest of the caller's own workspace, so a snapshot of another one is
    // reported as not found.
    if (manifest_entry(service, *snapshot_id) == nullptr) {
        return api_error(404, "snapshot_not_found", "Snapshot not found");
    }
    // A reservation is granted once; asking again with it returns the same grant.
    for (const auto& grant : state.restore_grants) {
        // Snapshot and bytes of the repeated request are not compared. The return comes before the
        // egress is counted: asking twice for 500 bytes under one reservation adds 500, not 1000.
        // The workspace is part of the match, so two workspaces may use the same reservation id.
        if (grant.service_id == service.id && grant.reservation_id == *reservation_id) {
            return json_reply(200, grant_reply(grant));
        }
    }
    RestoreGrant grant{service.id,
                       *snapshot_id,
                       *bytes,
                       *reservation_id,
                       "grant-" + random_uuid(),
                       state.now() + state.options().restore_grant_lifetime.count()};
    // Counted when the grant is given, whether or not a restore session follows.
    service.egress_bytes += *bytes;
    state.restore_grants.push_back(grant);
    return json_reply(200, grant_reply(grant));
}

} // namespace

std::vector<Route> repository_routes() {
    return {
        Route{"POST", "/repo/session", true, repo_session},
        Route{"POST", "/restore/authorize", true, authorize_restore},
    };
}

} // namespace hoardline::fake
