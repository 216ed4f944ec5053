#pragma once

#include "api/api_client.hpp"
#include "api/http_client.hpp"
#include "common/error.hpp"

#include <string>
#include <string_view>

namespace hoardline {

// The base URL followed directly by the path (which carries its own encoded query, if any).
std::string api_url(const ApiClient& client, std::string_view path);

// Sends an authorized request through the API HTTP client: the bearer first (its error returned unchanged and
// nothing sent), then the request, once. A request that cannot be sent, or gets no reply, fails with
// `transport_text`, the HTTP client's error kept as its cause.
Result<HttpReply> send_with_bearer(const ApiClient& client, HttpRequest request, std::string_view transport_text);

} // namespace hoardline
