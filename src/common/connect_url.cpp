/*
 * Splits a URL into scheme, host, authority and rest, and refuses text that two URL readers could
 * take differently. parse_connect_url checks the whole text, cuts off the scheme, then cuts the
 * remainder at the first "/", "?" or "#". The front part goes to read_authority, which lower-cases
 * it, separates the port and has checked_host rule on the host; the back part is checked against
 * the extent and copied unchanged. parse_host_and_port builds a full URL and takes the same path,
 * so both entry points keep the same rules.
 */
#include "common/connect_url.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <fmt/format.h>
#include <optional>
#include <vector>

namespace hoardline {
namespace {

bool is_decimal_digit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number with no sign and no leading zero, at most `max`.
bool plain_number(std::string_view text, unsigned max) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so comparing `end` with the text's
    // end refuses "80a"; a value too large for unsigned shows as an error in `ec`. "0" passes by
    // its size, "080" does not.
    return !text.empty() && (text.size() == 1 || text.front() != '0') && ec == std::errc() &&
           end == text.data() + text.size() && value <= max && std::all_of(text.begin(), text.end(), is_decimal_digit);
}

// Empty labels are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty label.
// The result therefore has at least one element, which callers rely on for front() and back(). The
// views point into `host`, which must outlive them.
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

// An IPv6 address in its shortest form (RFC 5952: lower case, the first longest run of two or more zero groups
// as "::"), as libcurl and the URL standard write it; nothing for an address holding an IPv4 one (mapped or
// compatible), which clients write in different forms.
std::optional<std::string> shortest_ipv6(std::string_view text) {
    // inet_pton needs a terminated string, which a view into a longer text is not. A zero byte
    // inside, which would end the address early, was already refused by parse_connect_url.
    const std::string address(text);
    std::array<std::uint8_t, 16> bytes{};
    if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) {
        return std::nullopt;
    }
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
    }
    const bool v4_inside = std::all_of(groups.begin(), groups.begin() + 5, [](unsigned g) { return g == 0; }) &&
                           (groups[5] == 0 || groups[5] == 0xffff);
    const bool loopback = v4_inside && groups[5] == 0 && groups[6] == 0 && groups[7] == 1;
    if (v4_inside && !loopback) {
        return std::nullopt;
    }
    // An index past the end means no run was found, as the writing loop never reaches it. Starting
    // the length at 1 leaves a single zero group written as "0", and the strict comparison below
    // keeps the first of two equally long runs.
    std::size_t best = groups.size();
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < groups.size();) {
        std::size_t end = i;
        while (end < groups.size() && groups[end] == 0) {
            ++end;
        }
        if (end - i > best_length) {
            best = i;
            best_length = end - i;
        }
        i = end == i ? i + 1 : end;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i == best) {
            // The group before the run has already written its own colon, so one more is enough
            // unless the run comes first. For 2001:db8:0:0:0:0:0:1 the run starts at 2 with length
            // 5: "2001:db8:" gains ":", i moves to 6, the loop steps to 7 and "1" ends it as
            // "2001:db8::1".
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        out += fmt::format("{:x}", groups[i]);
        if (i + 1 < groups.size()) {
            out += ":";
        }
    }
    return out + "]";
}

// A host every client reads alike, as it is written to them. A name whose last label looks like a number is an
// IPv4 address to URL parsers, which also read hex, octal and shortened forms ("0x7f.1"): only the plain dotted
// quad is taken.
std::optional<std::string> checked_host(std::string_view host) {
    if (host.starts_with('[')) {
        if (host.size() < 3 || !host.ends_with(']')) {
            return std::nullopt;
        }
        return shortest_ipv6(host.substr(1, host.size() - 2));
    }
    // 253 here and 63 below are the DNS limits for a whole name and for one label.
    if (host.empty() || host.size() > 253) {
        return std::nullopt;
    }
    const std::vector<std::string_view> labels = labels_of(host);
    const std::string_view last = labels.back();
    // A last label such as "5g" also counts as a number, so "host.5g" is refused. An empty last
    // label ("example.com.") falls through to the name check, which refuses it.
    if (!last.empty() && (is_decimal_digit(last.front()) || last.starts_with("0x"))) {
        return dotted_quad(labels) ? std::optional<std::string>(host) : std::nullopt;
    }
    // Capitals fail here, so the host must arrive lower-cased, as read_authority passes it.
    // International names pass only in their ASCII form.
    const bool name = std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
        return !label.empty() && label.size() <= 63 && !label.starts_with('-') && !label.ends_with('-') &&
               std::all_of(label.begin(), label.end(),
                           [](char c) { return (c >= 'a' && c <= 'z') || is_decimal_digit(c) || c == '-'; });
    });
    return name ? std::optional<std::string>(host) : std::nullopt;
}

Error refused(std::string_view subject, std::string_view what) {
    return Error(fmt::format("{} {}", subject, what));
}

// host[:port] of `authority`, checked; the port is kept only as given.
Result<ConnectUrl> read_authority(std::string_view authority, std::string scheme, std::string_view subject) {
    // This must come before the split at the colon, which would otherwise take "user" in
    // "user:word@host" for the host.
    if (authority.find('@') != std::string_view::npos) {
        return fail(refused(subject, "must not carry credentials"));
    }
    // `host` and `port` are views into this string; what is returned gets copies.
    const std::string lower = ascii_lowercase(authority);
    std::string_view host = lower;
    std::string_view port;
    // Colons inside brackets belong to the address, so there the closing bracket ends the host.
    // Without one the whole text goes to checked_host, which refuses it.
    const std::size_t host_end = lower.starts_with('[') ? lower.find(']') : lower.find(':');
    if (host_end != std::string::npos) {
        // Where the port's colon would stand: in "[::1]:8080" the bracket is at 4 and the colon at
        // 5, while for "[::1]" alone 5 is the size and there is no port.
        const std::size_t colon = lower.starts_with('[') ? host_end + 1 : host_end;
        host = std::string_view(lower).substr(0, colon);
        if (colon < lower.size()) {
            // A bare colon at the end ("example.com:") is refused too, since plain_number takes no
            // empty text. Comparing with "0" is enough for zero, as "00" has already failed.
            if (lower[colon] != ':' || !plain_number(std::string_view(lower).substr(colon + 1), 65535) ||
                std::string_view(lower).substr(colon + 1) == "0") {
                return fail(refused(subject, "has an invalid port"));
            }
            port = std::string_view(lower).substr(colon + 1);
        }
    }
    std::optional<std::string> checked = checked_host(host);
    if (!checked) {
        return fail(refused(subject, "has an invalid host"));
    }
    // The authority is built from the checked host, so it carries the shortened IPv6 form as well.
    // A default port is not dropped: "example.com:443" stays as it is.
    ConnectUrl out{.scheme = std::move(scheme), .host = *checked, .authority = *checked, .rest = {}};
    if (!port.empty()) {
        out.authority += ":" + std::string(port);
    }
    return out;
}

} // namespace

// Compares text, so it expects the form that ConnectUrl::host has: "[0:0:0:0:0:0:0:1]" is not
// recognised. Requiring four numeric parts keeps out a name like "127.example.com".
bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") {
        return true;
    }
    const std::vector<std::string_view> labels = labels_of(host);
    return dotted_quad(labels) && labels.front() == "127";
}

Result<ConnectUrl> parse_connect_url(std::string_view url, UrlExtent extent, std::string_view subject) {
    if (std::any_of(url.begin(), url.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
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
    // A "?" behind a "#" counts as well, which changes nothing: a fragment is refused for every
    // extent.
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
    // Checked here because HostOnly would let a lone "/" at the end through.
    if (text.find_first_of("/?#") != std::string_view::npos) {
        return fail(refused(subject, "must be a host and port alone, with no path"));
    }
    return parse_connect_url(fmt::format("{}://{}", scheme, text), UrlExtent::HostOnly, subject);
}

} // namespace hoardline
