#include "api/api_request.hpp"

#include "api/authorization.hpp"

#include <utility>

namespace hoardline {

std::string api_url(const ApiClient& client, std::string_view path) {
    std::string url = client.base_url();
    url += path;
    return url;
}

Result<HttpReply> send_with_bearer(const ApiClient& client, HttpRequest request, std::string_view transport_text) {
    Result<std::string> bearer = authorization_header(client);
    if (!bearer) {
        return fail(std::move(bearer.error()));
    }
    request.headers.emplace_back("Authorization", std::move(*bearer));
    return with_context(client.http().send(request), std::string(transport_text));
}

} // namespace hoardline
