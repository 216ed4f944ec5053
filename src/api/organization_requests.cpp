/*
 * Sends the organization installation requests and turns each reply into a record or an error. The
 * account's four requests share one path: organization_request sends them with the account's
 * authorization and hands the reply to read_organization_enrollment_response, so their refusals
 * are worded alike. Redeeming and connecting also share enrol, which builds their common body. The
 * heartbeat stays off that path, because it carries the device credential in its own Authorization
 * header and words its refusals itself. Nothing is kept between calls; the client supplies the
 * URLs, the installation identifier, the transport and the time-out.
 */
#include "api/organization_requests.hpp"

#include "api/api_request.hpp"
#include "api/reply_errors.hpp"
#include "common/account_keys.hpp"
#include "common/json_writer.hpp"

#include <string>

namespace hoardline {
namespace {

constexpr std::string_view CONNECTION_CONTEXT = "Organization installation connection";

// `read` decides the result type: whatever Result the record's reader returns is what the caller
// gets, so a new request needs only its reader and its two texts. `transport_text` is used when no
// reply came, `context` when a reply was refused or could not be read.
template <typename Read>
auto organization_request(const ApiClient& client, const HttpRequest& request, std::string_view transport_text,
                          std::string_view context, Read read) {
    Result<HttpReply> reply = send_with_bearer(client, request, transport_text);
    using Answer = decltype(read_organization_enrollment_response(*reply, context, read));
    // Answer comes from an unevaluated decltype, so naming *reply above does not touch it. The
    // reader itself may run only after this check, since a failed send holds no reply.
    if (!reply) {
        return Answer(fail(std::move(reply.error())));
    }
    return read_organization_enrollment_response(*reply, context, read);
}

// The two ways to connect differ only in path and in one body key, so the caller passes both.
// Failures carry the same texts either way and do not tell which of the two was tried.
Result<OrganizationEnrollmentRedeemResponse> enrol(const ApiClient& client, std::string_view path, std::string_view key,
                                                   std::string_view value) {
    JsonValue body = JsonValue::object();
    body["deviceId"] = client.installation_id();
    body[std::string(key)] = std::string(value);
    return organization_request(client, json_post(client, path, body),
                                "Failed to connect the organization installation", CONNECTION_CONTEXT,
                                deserialize_enrollment_redeem_response);
}

} // namespace

Result<OrganizationEnrollmentPreviewResponse> api_inspect_organization_installation(const ApiClient& client,
                                                                                    std::string_view token) {
    JsonValue body = JsonValue::object();
    body["token"] = std::string(token);
    return organization_request(client, json_post(client, "/organization/installations/inspect", body),
                                "Failed to inspect the organization installation", "Organization installation review",
                                deserialize_enrollment_preview_response);
}

Result<OrganizationAvailableInstallationsResponse> api_available_organization_installations(const ApiClient& client) {
    return organization_request(
        client, HttpRequest{.method = HttpMethod::Get, .url = api_url(client, "/organization/installations/available")},
        "Failed to find organization installations for this account", "Organization installation discovery",
        deserialize_available_installations_response);
}

Result<OrganizationEnrollmentRedeemResponse> api_redeem_organization_installation(const ApiClient& client,
                                                                                  std::string_view token) {
    return enrol(client, "/organization/installations/redeem", "token", token);
}

Result<OrganizationEnrollmentRedeemResponse> api_connect_organization_installation(const ApiClient& client,
                                                                                   std::string_view installation_id) {
    return enrol(client, "/organization/installations/connect", "installationId", installation_id);
}

Result<OrganizationHeartbeatResponse>
post_organization_heartbeat(const ApiClient& client, std::string_view device_credential,
                            const std::optional<OrganizationBackupHeartbeat>& event, const CancelToken& cancel) {
    HttpRequest request{.method = HttpMethod::Post,
                        .url = api_url(client, "/organization/installations/heartbeat"),
                        .headers = {{"Authorization", format_bearer(device_credential)}},
                        .json_body = write_json(heartbeat_request_body(event)),
                        .timeout = client.timeouts().organization_heartbeat,
                        .cancel = cancel};
    // This text is added to transport failures only. A refusal and an unreadable record get their
    // own texts below, which keeps the three stages apart in the error.
    Result<HttpReply> reply =
        with_context(client.http().send(request), "Failed to report organization installation health");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    // The status is judged before the body is parsed as a record, so a refusal's body can be
    // quoted as text. The kind still comes from the reply: a 401 whose body states no known code
    // becomes AuthenticationRequired.
    if (!is_success_status(reply->status)) {
        return fail(service_refusal(fmt::format("Organization installation heartbeat failed ({}): {}",
                                                status_text(reply->status), reply->body_text()),
                                    *reply));
    }
    // Parses the raw bytes, whereas the account's requests decode the body by its charset first.
    return with_context(read_body(*reply, deserialize_heartbeat_response),
                        "Failed to parse organization installation health");
}

} // namespace hoardline
