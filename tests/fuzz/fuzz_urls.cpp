// The URL parsers: the service base URL, bucket endpoints (a web URL's serialized form parses back to itself)
// and database connection texts.
#include "byos/endpoint_url.hpp"
#include "common/api_base_url.hpp"
#include "databases/database_connection.hpp"
#include "fuzz/fuzz_input.hpp"

#include <cstdlib>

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
    if (auto connection = hoardline::parse_connection_url(text)) {
        (void)hoardline::mysql_connection_args(*connection);
    }
    return 0;
}
