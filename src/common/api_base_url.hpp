#pragma once

#include "common/error.hpp"

#include <string>
#include <string_view>

namespace hoardline {

// The service base URL and the origin the page may connect to.
struct ApiBaseUrl {
    std::string url;    // as configured, without a trailing slash
    std::string origin; // scheme://host[:port], lower case
};

// localhost, 127.0.0.0/8 or [::1], in lower case.
bool is_loopback_host(std::string_view host);

// Accepts https:// URLs, and http:// only for loopback hosts (localhost, 127.0.0.0/8, [::1]), with no user name,
// query or fragment. The failure texts
// never repeat the URL: it may carry credentials.
Result<ApiBaseUrl> parse_api_base_url(std::string_view url);

} // namespace hoardline
