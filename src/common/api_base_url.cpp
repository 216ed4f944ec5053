/*
 * Checks a service URL with the shared URL parser, then refuses plain http to hosts other than
 * loopback.
 */
#include "common/api_base_url.hpp"

namespace hoardline {

Result<ApiBaseUrl> parse_api_base_url(std::string_view url) {
    Result<ConnectUrl> parsed = parse_connect_url(url, UrlExtent::Path, "The service URL");
    if (!parsed) {
        return fail(std::move(parsed.error()));
    }
    if (parsed->scheme == "http" && !is_loopback_host(parsed->host)) {
        return fail("The service URL must use https (plain http is only for this computer)");
    }
    // Every trailing slash goes, so a path of /api// is kept as /api.
    std::string_view trimmed = url;
    while (trimmed.ends_with('/')) {
        trimmed.remove_suffix(1);
    }
    return ApiBaseUrl{.url = std::string(trimmed), .origin = parsed->scheme + "://" + parsed->authority};
}

} // namespace hoardline
