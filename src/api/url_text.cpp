#include "api/url_text.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <memory>

namespace hoardline {
namespace {

constexpr std::string_view HEX = "0123456789ABCDEF";

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void append_percent(std::string& out, unsigned char c) {
    out += '%';
    out += HEX[c >> 4];
    out += HEX[c & 0x0F];
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

std::unique_ptr<char, CurlTextDeleter> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) {
        return nullptr;
    }
    return std::unique_ptr<char, CurlTextDeleter>(text);
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost") {
        return true;
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr address{};
        const std::string inner(host.substr(1, host.size() - 2));
        return inet_pton(AF_INET6, inner.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
    }
    in_addr address{};
    const std::string text(host);
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

} // namespace

std::string form_urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            append_percent(out, c);
        }
    }
    return out;
}

std::string encode_path_segment(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const bool dots_only = text == "." || text == "..";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!dots_only && (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) {
            out += ch;
        } else {
            append_percent(out, c);
        }
    }
    return out;
}

Result<std::string> check_api_base_url(std::string_view text) {
    std::string url(text);
    while (url.ends_with('/')) {
        url.pop_back();
    }
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) {
        return fail("Out of memory while reading the service base URL");
    }
    // Only a full URL with its own scheme is accepted, never one guessed from a bare host.
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return fail("The service base URL is not a valid URL");
    }
    const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    const auto host = url_part(parsed.get(), CURLUPART_HOST);
    if (!scheme || !host) {
        return fail("The service base URL is not a valid URL");
    }
    if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_QUERY) ||
        url_part(parsed.get(), CURLUPART_FRAGMENT)) {
        return fail("The service base URL must not carry a user name, query or fragment");
    }
    const std::string_view scheme_text = scheme.get();
    if (scheme_text == "https") {
        return url;
    }
    if (scheme_text == "http") {
        if (is_loopback_host(host.get())) {
            return url;
        }
        return fail("A plain http:// service base URL is allowed only for a loopback host");
    }
    return fail("The service base URL must start with https://");
}

} // namespace hoardline
