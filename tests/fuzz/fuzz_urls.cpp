// The URL parsers: the service base URL, bucket endpoints (a web URL's serialized form parses back to itself),
// database connection texts, and the strict reader of every URL the program connects to, which must name the
// host and port libcurl and the standard's parser would connect to, with no user name.
#include "byos/endpoint_url.hpp"
#include "common/api_base_url.hpp"
#include "common/connect_url.hpp"
#include "common/text.hpp"
#include "databases/database_connection.hpp"
#include "fuzz/fuzz_input.hpp"

#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <optional>
#include <string>

namespace {

// libcurl's reading of `url`: "host" or "host:port" in lower case, "@" when it finds a user name or password,
// nothing when it refuses the URL (a download of it then fails before connecting).
std::optional<std::string> curl_authority(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const auto part = [&](CURLUPart which) {
        char* text = nullptr;
        std::string out;
        if (curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text != nullptr) {
            out = text;
        }
        curl_free(text);
        return out;
    };
    if (!part(CURLUPART_USER).empty() || !part(CURLUPART_PASSWORD).empty()) {
        return "@";
    }
    const std::string port = part(CURLUPART_PORT);
    return hoardline::ascii_lowercase(part(CURLUPART_HOST)) + (port.empty() ? "" : ":" + port);
}

void check_connect_url(std::string_view text) {
    auto connect = hoardline::parse_connect_url(text, hoardline::UrlExtent::PathAndQuery, "The URL");
    if (!connect) {
        return;
    }
    if (auto curl = curl_authority(std::string(text)); curl && *curl != connect->authority) {
        std::abort();
    }
    // The standard writes IPv6 addresses in their shortest form; a name or IPv4 address must read the same.
    auto standard = hoardline::parse_endpoint_url(text);
    if (!standard || !standard->host || !standard->username.empty() || !standard->password.empty() ||
        (!connect->host.starts_with('[') && *standard->host != connect->host)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = hoardline::fuzzing::input_text(data, size);
    if (auto base = hoardline::parse_api_base_url(text)) {
        if (base->origin.empty() || base->url.ends_with('/')) {
            std::abort();
        }
    }
    // Only web URLs are parsed whole; of another scheme the parser keeps the scheme and whether there is a host.
    if (auto endpoint = hoardline::parse_endpoint_url(text);
        endpoint && (endpoint->scheme == "http" || endpoint->scheme == "https")) {
        std::string href = endpoint->serialize();
        auto again = hoardline::parse_endpoint_url(href);
        if (!again || again->serialize() != href) {
            std::abort();
        }
    }
    check_connect_url(text);
    if (auto connection = hoardline::parse_connection_url(text)) {
        (void)hoardline::mysql_connection_args(*connection);
    }
    return 0;
}
