#pragma once

#include "common/error.hpp"

#include <string>
#include <string_view>

// The one reader of the URLs the program connects to: the service, a repository's storage, a customer vault, a
// release download. Strict where a URL parser would guess: what it accepts means the same to every client that
// is handed it (libcurl, Kopia), and the host it names is the host that will be connected to.
namespace hoardline {

// What a URL may carry after scheme://host[:port].
enum class UrlExtent {
    HostOnly,     // nothing, or a lone "/"
    Path,         // a path, no query or fragment
    PathAndQuery, // a path and a query, no fragment
};

struct ConnectUrl {
    std::string scheme;    // "http" or "https"
    std::string host;      // lower case, IPv6 in its shortest form: "example.com", "10.0.0.1", "[::1]"
    std::string authority; // host[:port], lower case
    std::string rest;      // the path (and query) as given; empty when none
};

// localhost, 127.0.0.0/8 or [::1], in lower case.
bool is_loopback_host(std::string_view host);

// Refuses spaces and control characters anywhere, another scheme than http or https, a user name or password
// (an "@" before the path), a host that is not a DNS name, a dotted-decimal IPv4 address or a bracketed IPv6
// address, a port that is not 1 to 65535 in plain digits, and what `extent` does not allow. `subject` names the
// URL in the refusals ("The service URL"), which never repeat it: it may carry credentials.
Result<ConnectUrl> parse_connect_url(std::string_view url, UrlExtent extent, std::string_view subject);

// host[:port] alone (a repository session's "endpointHost"), to be reached with `scheme`.
Result<ConnectUrl> parse_host_and_port(std::string_view text, std::string_view scheme, std::string_view subject);

} // namespace hoardline
