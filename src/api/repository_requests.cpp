#include "api/repository_requests.hpp"

#include "api/api_request.hpp"
#include "api/reply_errors.hpp"
#include "common/json_writer.hpp"
#include "common/uuid.hpp"

namespace hoardline {

Result<RepoSession> api_request_repo_session(const ApiClient& client, std::string_view mode,
                                             const std::optional<std::string>& grant_id, const CancelToken& cancel) {
    JsonValue body = JsonValue::object();
    body["grantId"] = to_json_value(grant_id);
    body["mode"] = std::string(mode);
    Result<HttpReply> reply = send_with_bearer(client,
                                               HttpRequest{.method = HttpMethod::Post,
                                                           .url = api_url(client, "/repo/session"),
                                                           .json_body = write_json(body),
                                                           .cancel = cancel},
                                               "Failed to request repository session");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    if (!is_success_status(reply->status)) {
        return fail(plain_status_failure("Repo session", *reply));
    }
    return with_context(read_body(*reply, deserialize_repo_session), "Failed to parse repo session response");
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
    Result<HttpReply> reply = send_with_bearer(client,
                                               HttpRequest{.method = HttpMethod::Post,
                                                           .url = api_url(client, "/restore/authorize"),
                                                           .json_body = write_json(body)},
                                               "Failed to request restore authorization");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    if (!is_success_status(reply->status)) {
        return fail(service_sentence_failure("Restore authorization", *reply));
    }
    return with_context(read_body(*reply, deserialize_restore_authorization), "Failed to parse restore authorization");
}

} // namespace hoardline
