#include "common/connect_url.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <fmt/format.h>

namespace hoardline {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number with no sign and no leading zero, at most `max`.
bool plain_number(std::string_view text, unsigned max) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && (text.size() == 1 || text.front() != '0') && ec == std::errc() &&
           end == text.data() + text.size() && value <= max &&
           std::all_of(text.begin(), text.end(), is_digit);
}

std::vector<std::string_view> labels_of(std::string_view host) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        out.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) {
            return out;
        }
        start = dot + 1;
    }
}

bool dotted_quad(const std::vector<std::string_view>& labels) {
    return labels.size() == 4 &&
           std::all_of(labels.begin(), labels.end(), [](std::string_view part) { return plain_number(part, 255); });
}

// A host every client reads alike. A name whose last label looks like a number is an IPv4 address to URL
// parsers, which also read hex, octal and shortened forms ("0x7f.1"): only the plain dotted quad is taken.
bool valid_host(std::string_view host) {
    if (host.starts_with('[')) {
        if (host.size() < 3 || !host.ends_with(']')) {
            return false;
        }
        const std::string address(host.substr(1, host.size() - 2));
        in6_addr parsed{};
        return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
    }
    if (host.empty() || host.size() > 253) {
        return false;
    }
    const std::vector<std::string_view> labels = labels_of(host);
    const std::string_view last = labels.back();
    if (!last.empty() && (is_digit(last.front()) || last.starts_with("0x"))) {
        return dotted_quad(labels);
    }
    return std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
        return !label.empty() && label.size() <= 63 && !label.starts_with('-') && !label.ends_with('-') &&
               std::all_of(label.begin(), label.end(),
                           [](char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-'; });
    });
}

Error refused(std::string_view subject, std::string_view what) {
    return Error(fmt::format("{} {}", subject, what));
}

// host[:port] of `authority`, checked; the port is kept only as given.
Result<ConnectUrl> read_authority(std::string_view authority, std::string scheme, std::string_view subject) {
    if (authority.find('@') != std::string_view::npos) {
        return fail(refused(subject, "must not carry credentials"));
    }
    const std::string lower = ascii_lowercase(authority);
    std::string_view host = lower;
    std::string_view port;
    const std::size_t host_end = lower.starts_with('[') ? lower.find(']') : lower.find(':');
    if (host_end != std::string::npos) {
        const std::size_t colon = lower.starts_with('[') ? host_end + 1 : host_end;
        host = std::string_view(lower).substr(0, colon);
        if (colon < lower.size()) {
            if (lower[colon] != ':' || !plain_number(std::string_view(lower).substr(colon + 1), 65535) ||
                std::string_view(lower).substr(colon + 1) == "0") {
                return fail(refused(subject, "has an invalid port"));
            }
            port = std::string_view(lower).substr(colon + 1);
        }
    }
    if (!valid_host(host)) {
        return fail(refused(subject, "has an invalid host"));
    }
    ConnectUrl out{.scheme = std::move(scheme), .host = std::string(host), .authority = std::string(host), .rest = {}};
    if (!port.empty()) {
        out.authority += ":" + std::string(port);
    }
    return out;
}

} // namespace

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") {
        return true;
    }
    const std::vector<std::string_view> labels = labels_of(host);
    return dotted_quad(labels) && labels.front() == "127";
}

Result<ConnectUrl> parse_connect_url(std::string_view url, UrlExtent extent, std::string_view subject) {
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
        return fail(refused(subject, "must not hold spaces or control characters"));
    }
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return fail(refused(subject, "has no scheme"));
    }
    std::string scheme = ascii_lowercase(url.substr(0, scheme_end));
    if (scheme != "https" && scheme != "http") {
        return fail(refused(subject, "must use https"));
    }
    const std::string_view rest = url.substr(scheme_end + 3);
    // URL parsers read "\" as "/" after a web scheme, other clients as a character of the host.
    if (rest.find('\\') != std::string_view::npos) {
        return fail(refused(subject, "must not hold a backslash"));
    }
    const std::size_t authority_end = rest.find_first_of("/?#");
    const std::string_view after = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
    const bool query = after.find('?') != std::string_view::npos;
    if (after.find('#') != std::string_view::npos || (query && extent != UrlExtent::PathAndQuery)) {
        return fail(refused(subject, "must not carry a query or fragment"));
    }
    if (extent == UrlExtent::HostOnly && !after.empty() && after != "/") {
        return fail(refused(subject, "must be a host and port alone, with no path"));
    }
    Result<ConnectUrl> out = read_authority(rest.substr(0, authority_end), std::move(scheme), subject);
    if (out) {
        out->rest = std::string(after);
    }
    return out;
}

Result<ConnectUrl> parse_host_and_port(std::string_view text, std::string_view scheme, std::string_view subject) {
    if (text.find_first_of("/?#") != std::string_view::npos) {
        return fail(refused(subject, "must be a host and port alone, with no path"));
    }
    return parse_connect_url(fmt::format("{}://{}", scheme, text), UrlExtent::HostOnly, subject);
}

} // namespace hoardline
