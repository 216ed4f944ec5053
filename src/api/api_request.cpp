/*
 * Joins paths to the base URL, sends requests with a bearer and sorts replies by status. The
 * bearer is obtained anew for each send, so a session renewal may run before the request goes out.
 */
#include "api/api_request.hpp"

#include "api/authorization.hpp"
#include "api/status_text.hpp"
#include "common/json_writer.hpp"

#include <utility>

namespace hoardline {

std::string api_url(const ApiClient& client, std::string_view path) {
    std::string url = client.base_url();
    url += path;
    return url;
}

Result<HttpReply> send_with_bearer(const ApiClient& client, const HttpRequest& request,
                                   std::string_view transport_text) {
    Result<std::string> bearer = authorization_header(client);
    if (!bearer) {
        return fail(std::move(bearer.error()));
    }
    // Handed over beside the request, which keeps the token out of the caller's object.
    const HttpHeaders authorization{{"Authorization", std::move(*bearer)}};
    return with_context(client.http().send(request, authorization), std::string(transport_text));
}

HttpRequest json_post(const ApiClient& client, std::string_view path, const JsonValue& body) {
    return HttpRequest{.method = HttpMethod::Post, .url = api_url(client, path), .json_body = write_json(body)};
}

Result<HttpReply> send_for_success(const ApiClient& client, const HttpRequest& request, std::string_view transport_text,
                                   StatusFailure status_failure, std::string_view operation) {
    Result<HttpReply> reply = send_with_bearer(client, request, transport_text);
    // A failed send passes through with its own error. A success status can still come with a
    // body_error, which whoever reads the body must check.
    if (reply && !is_success_status(reply->status)) {
        return fail(status_failure(operation, *reply));
    }
    return reply;
}

} // namespace hoardline
