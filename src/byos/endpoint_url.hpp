#pragma once

#include "common/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

// An absolute URL as the WHATWG URL Standard parses it, for the parts a bucket endpoint is judged by. Only the
// subset endpoints need is parsed: special schemes with their authority (userinfo, domain lower-cased, the IPv4
// number forms, bracketed IPv6, the port without the scheme's default), their path with dot segments resolved,
// and the query and fragment, where an empty one differs from none. Domains outside ASCII are refused rather than
// mapped, and a URL of another scheme keeps only its scheme and whether it has a host.
struct EndpointUrl {
    std::string scheme; // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> host; // serialized: "example.com", "10.0.0.1", "[::1]"
    std::optional<std::uint16_t> port;
    std::string path; // serialized; "/" for "https://host" and "https://host/"
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The URL's href: "https://host:8443/".
    std::string serialize() const;
};

Result<EndpointUrl> parse_endpoint_url(std::string_view input);

// A customer vault's endpoint as the standard reads it, for its serialized form; a web URL of a host alone must
// also read as every URL the program connects to does (`parse_connect_url`).
Result<EndpointUrl> parse_vault_endpoint(std::string_view input);

} // namespace hoardline
