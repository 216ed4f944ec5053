#include "api/repository_requests.hpp"

#include "api/api_request.hpp"
#include "api/reply_errors.hpp"
#include "common/api_base_url.hpp"
#include "common/json_writer.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

namespace hoardline {
namespace {

// An http:// endpoint turns Kopia's traffic, keys included, into plain text: only this computer (the tests' S3
// server) may be reached that way. The host checked is the one Kopia is given.
Status check_plain_endpoint(const RepoSession& session) {
    constexpr std::string_view HTTP = "http://";
    if (!ascii_lowercase(session.endpoint.substr(0, HTTP.size())).starts_with(HTTP)) {
        return {};
    }
    std::string_view host = session.endpoint_host ? std::string_view(*session.endpoint_host)
                                                  : std::string_view(session.endpoint).substr(HTTP.size());
    host = host.substr(0, host.find_first_of("/?#"));
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos && host.find(']', colon) == host.npos) {
        host = host.substr(0, colon);
    }
    if (!is_loopback_host(ascii_lowercase(host))) {
        return fail(std::string(REPO_SESSION_NOT_HTTPS));
    }
    return {};
}

} // namespace

Result<RepoSession> api_request_repo_session(const ApiClient& client, std::string_view mode,
                                             const std::optional<std::string>& grant_id, const CancelToken& cancel) {
    JsonValue body = JsonValue::object();
    body["grantId"] = to_json_value(grant_id);
    body["mode"] = std::string(mode);
    HttpRequest request = json_post(client, "/repo/session", body);
    request.cancel = cancel;
    Result<HttpReply> reply =
        send_for_success(client, request, "Failed to request repository session", plain_status_failure, "Repo session");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    Result<RepoSession> session =
        with_context(read_body(*reply, deserialize_repo_session), "Failed to parse repo session response");
    if (session) {
        if (Status plain = check_plain_endpoint(*session); !plain) {
            return fail(std::move(plain.error()));
        }
    }
    return session;
}

Result<RestoreAuthorization> api_authorize_restore(const ApiClient& client, std::string_view snapshot_id,
                                                   std::uint64_t bytes) {
    Result<std::string> reservation = new_uuid_v4();
    if (!reservation) {
        return fail(std::move(reservation.error()).context("Failed to request restore authorization"));
    }
    JsonValue body = JsonValue::object();
    body["bytes"] = bytes;
    body["reservationId"] = std::move(*reservation);
    body["snapshotId"] = std::string(snapshot_id);
    Result<HttpReply> reply =
        send_for_success(client, json_post(client, "/restore/authorize", body),
                         "Failed to request restore authorization", service_sentence_failure, "Restore authorization");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    return with_context(read_body(*reply, deserialize_restore_authorization), "Failed to parse restore authorization");
}

} // namespace hoardline
