/*
 * Requests repository sessions and restore authorizations. Both build a JSON body, send it with
 * send_for_success and parse the raw reply bytes into a record. A session takes one more step
 * before it is returned: check_endpoint judges its storage endpoint and rewrites the endpoint
 * fields in the form that was judged. A restore authorization is returned as parsed.
 */
#include "api/repository_requests.hpp"

#include "api/api_request.hpp"
#include "api/reply_errors.hpp"
#include "common/connect_url.hpp"
#include "common/json_writer.hpp"
#include "common/uuid.hpp"

namespace hoardline {
namespace {

// The session's endpoint and the host Kopia is given (its endpointHost, else the endpoint's), read strictly and
// kept in the form read, so the host judged is the host connected to. An http:// endpoint turns Kopia's traffic,
// keys included, into plain text: only this computer (the tests' S3 server) may be reached that way.
Status check_endpoint(RepoSession& session) {
    Result<ConnectUrl> endpoint = parse_connect_url(session.endpoint, UrlExtent::HostOnly, "The storage endpoint");
    if (!endpoint) {
        return fail(std::move(endpoint.error()));
    }
    // Without an endpointHost, the endpoint's own host is the one judged.
    ConnectUrl target = *endpoint;
    if (session.endpoint_host) {
        // The host text is read under the endpoint's scheme, so an endpointHost given for an http
        // endpoint is held to the same loopback rule.
        Result<ConnectUrl> host =
            parse_host_and_port(*session.endpoint_host, endpoint->scheme, "The storage endpoint host");
        if (!host) {
            return fail(std::move(host.error()));
        }
        target = std::move(*host);
        // Rewritten before the scheme check, so a refusal can leave the session half changed. The
        // caller must then drop it, as api_request_repo_session does.
        session.endpoint_host = target.authority;
    }
    if (target.scheme == "http" && !is_loopback_host(target.host)) {
        return fail(std::string(REPO_SESSION_NOT_HTTPS));
    }
    session.endpoint = endpoint->scheme + "://" + endpoint->authority;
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
    // A parse failure passes through unchanged. A parsed session must be checked before it is
    // returned, because the check also rewrites it in place.
    if (session) {
        if (Status checked = check_endpoint(*session); !checked) {
            return fail(std::move(checked.error()));
        }
    }
    return session;
}

Result<RestoreAuthorization> api_authorize_restore(const ApiClient& client, std::string_view snapshot_id,
                                                   std::uint64_t bytes) {
    // Made before anything is sent, so without an identifier no request goes out. The failure
    // carries the same text as a failed send. A caller that tries again sends a different
    // identifier.
    Result<std::string> reservation = new_uuid_v4();
    if (!reservation) {
        return fail(std::move(reservation.error()).context("Failed to request restore authorization"));
    }
    JsonValue body = JsonValue::object();
    body["bytes"] = bytes;
    body["reservationId"] = std::move(*reservation);
    body["snapshotId"] = std::string(snapshot_id);
    // A refusal here shows the service's own message where there is one, while a refused session
    // request quotes the status and the body.
    Result<HttpReply> reply =
        send_for_success(client, json_post(client, "/restore/authorize", body),
                         "Failed to request restore authorization", service_sentence_failure, "Restore authorization");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    return with_context(read_body(*reply, deserialize_restore_authorization), "Failed to parse restore authorization");
}

} // namespace hoardline
