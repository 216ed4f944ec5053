#pragma once

#include "common/connect_url.hpp"
#include "common/error.hpp"

#include <string>
#include <string_view>

namespace hoardline {

// The service base URL and the origin the page may connect to.
struct ApiBaseUrl {
    std::string url;    // as configured, without a trailing slash
    std::string origin; // scheme://host[:port], lower case
};

// Accepts https:// URLs, and http:// only for loopback hosts (localhost, 127.0.0.0/8, [::1]), with a path but
// no user name, query or fragment (`parse_connect_url`). The failure texts never repeat the URL: it may carry
// credentials.
Result<ApiBaseUrl> parse_api_base_url(std::string_view url);

} // namespace hoardline
