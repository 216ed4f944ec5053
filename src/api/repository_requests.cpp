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
    HttpRequest request = json_post(client, "/repo/session", body);
    request.cancel = cancel;
    Result<HttpReply> reply = send_for_success(client, std::move(request), "Failed to request repository session",
                                               plain_status_failure, "Repo session");
    if (!reply) {
        return fail(std::move(reply.error()));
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
    Result<HttpReply> reply =
        send_for_success(client, json_post(client, "/restore/authorize", body),
                         "Failed to request restore authorization", service_sentence_failure, "Restore authorization");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    return with_context(read_body(*reply, deserialize_restore_authorization), "Failed to parse restore authorization");
}

} // namespace hoardline
