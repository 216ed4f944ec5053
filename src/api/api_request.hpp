#pragma once

#include "api/api_client.hpp"
#include "api/http_client.hpp"
#include "common/error.hpp"
#include "common/json_parser.hpp"

#include <string>
#include <string_view>

namespace hoardline {

// The base URL followed directly by the path (which carries its own encoded query, if any).
std::string api_url(const ApiClient& client, std::string_view path);

// Sends an authorized request through the API HTTP client: the bearer first (its error returned unchanged and
// nothing sent), then the request, once. A request that cannot be sent, or gets no reply, fails with
// `transport_text`, the HTTP client's error kept as its cause.
// The request is not copied (a catalogue upload's body is long).
Result<HttpReply> send_with_bearer(const ApiClient& client, const HttpRequest& request,
                                   std::string_view transport_text);

// A POST of a compact JSON body to the path.
HttpRequest json_post(const ApiClient& client, std::string_view path, const JsonValue& body);

// The failure text of a reply outside 2xx, for the named operation (plain_status_failure and kin).
using StatusFailure = Error (*)(std::string_view operation, const HttpReply& reply);

// send_with_bearer, with a status outside 200 to 299 turned into `status_failure(operation, reply)`; the reply
// returned is a success one.
Result<HttpReply> send_for_success(const ApiClient& client, const HttpRequest& request, std::string_view transport_text,
                                   StatusFailure status_failure, std::string_view operation);

} // namespace hoardline
