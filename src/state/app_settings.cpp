#include "state/app_settings.hpp"

#include <arpa/inet.h>
#include <cstdlib>

namespace hoardline {

namespace {

// The authority's host: the text up to the first '/', '?' or '#', without a port; IPv6 keeps brackets.
std::string_view host_of(std::string_view rest) {
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) {
        // Credentials inside the URL are never a base URL we accept.
        return {};
    }
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? std::string_view{} : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") {
        return true;
    }
    in_addr address{};
    const std::string text(host);
    // inet_pton takes only the dotted-quad form, so "127.1" or "0x7f.0.0.1" are not loopback here.
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

} // namespace

bool is_acceptable_base_url(std::string_view url) {
    constexpr std::string_view HTTPS = "https://";
    constexpr std::string_view HTTP = "http://";
    if (url.starts_with(HTTPS)) {
        return !host_of(url.substr(HTTPS.size())).empty();
    }
    if (url.starts_with(HTTP)) {
        return is_loopback_host(host_of(url.substr(HTTP.size())));
    }
    return false;
}

Result<AppSettings> read_app_settings(const EnvironmentLookup& env, std::string_view default_base_url) {
    AppSettings settings;
    settings.api_base_url = env(API_BASE_URL_ENV).value_or(std::string(default_base_url));
    if (!is_acceptable_base_url(settings.api_base_url)) {
        return failf("{} must be an https:// URL, or http:// on a loopback host", API_BASE_URL_ENV);
    }
    if (auto kopia = env(KOPIA_BIN_ENV)) {
        settings.kopia_bin = std::filesystem::path(*kopia);
    }
    return settings;
}

Result<AppSettings> app_settings_from_environment() {
    const EnvironmentLookup process_env = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr || *value == '\0') {
            return std::nullopt;
        }
        return std::string(value);
    };
    return read_app_settings(process_env, HOARDLINE_DEFAULT_API_BASE_URL);
}

} // namespace hoardline
