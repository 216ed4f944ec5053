#include "common/api_base_url.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace hoardline {
namespace {

bool valid_host(std::string_view host) {
    if (host.empty()) {
        return false;
    }
    if (host.front() == '[') {
        return host.size() > 2 && host.back() == ']' && std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
                   return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
               });
    }
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; });
}

bool valid_port(std::string_view port) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    return !port.empty() && ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

} // namespace

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") {
        return true;
    }
    // 127.x.y.z: four decimal parts of at most 255, the first 127.
    unsigned parts[4] = {};
    std::string_view rest = host;
    for (int i = 0; i < 4; ++i) {
        const auto dot = rest.find('.');
        if ((i < 3) == (dot == std::string_view::npos)) {
            return false;
        }
        const std::string_view part = rest.substr(0, dot);
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || parts[i] > 255) {
            return false;
        }
        rest.remove_prefix(i < 3 ? dot + 1 : rest.size());
    }
    return parts[0] == 127;
}

Result<ApiBaseUrl> parse_api_base_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return fail("The service URL has no scheme");
    }
    const std::string scheme = ascii_lowercase(url.substr(0, scheme_end));
    if (scheme != "https" && scheme != "http") {
        return fail("The service URL must use https");
    }
    std::string_view rest = url.substr(scheme_end + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Request paths are appended to the URL, so a query or fragment would swallow them.
    if (rest.find_first_of("?#") != std::string_view::npos) {
        return fail("The service URL must not carry a query or fragment");
    }
    if (authority.find('@') != std::string_view::npos) {
        return fail("The service URL must not carry credentials");
    }
    std::string_view host = authority;
    std::string_view port;
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (!valid_port(port)) {
            return fail("The service URL has an invalid port");
        }
    }
    const std::string lower_host = ascii_lowercase(host);
    if (!valid_host(lower_host)) {
        return fail("The service URL has an invalid host");
    }
    if (scheme == "http" && !is_loopback_host(lower_host)) {
        return fail("The service URL must use https (plain http is only for this computer)");
    }
    ApiBaseUrl out;
    out.origin = scheme + "://" + lower_host;
    if (!port.empty()) {
        out.origin += ":" + std::string(port);
    }
    std::string_view trimmed = url;
    while (trimmed.ends_with('/')) {
        trimmed.remove_suffix(1);
    }
    out.url = std::string(trimmed);
    return out;
}

} // namespace hoardline
