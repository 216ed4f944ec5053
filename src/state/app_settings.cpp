/*
 * Resolves the settings through a lookup function, so the same rules serve the process environment
 * and any other source of values. A bad base URL fails the whole read, while a bad stall limit is
 * dropped.
 */
#include "state/app_settings.hpp"

#include "common/api_base_url.hpp"
#include "state/test_build.hpp"

#include <charconv>
#include <cstdlib>

namespace hoardline {

bool is_acceptable_base_url(std::string_view url) {
    return parse_api_base_url(url).has_value();
}

Result<AppSettings> read_app_settings(const EnvironmentLookup& env, std::string_view default_base_url,
                                      bool test_build) {
    AppSettings settings;
    settings.api_base_url = env(API_BASE_URL_ENV).value_or(std::string(default_base_url));
    // The build's default passes through the same check as an override.
    if (!is_acceptable_base_url(settings.api_base_url)) {
        return failf("{} must be an https:// URL, or http:// on a loopback host", API_BASE_URL_ENV);
    }
    if (auto kopia = env(KOPIA_BIN_ENV)) {
        settings.kopia_bin = std::filesystem::path(*kopia);
    }
    // Outside a test build the variable is not even looked up.
    if (auto stall = test_build ? env(TEST_ONLY_KOPIA_STALL_ENV) : std::nullopt) {
        int seconds = 0;
        const char* end = stall->data() + stall->size();
        // The whole text must be a number: "30" gives 30 s, "30s" stops before the end, "0" and
        // "-5" are not positive, and a value too large for int reports an error.
        if (auto [at, error] = std::from_chars(stall->data(), end, seconds);
            error == std::errc() && at == end && seconds > 0) {
            settings.kopia_stall_limit = std::chrono::seconds(seconds);
        }
    }
    return settings;
}

Result<AppSettings> app_settings_from_environment() {
    const EnvironmentLookup process_env = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        // An empty variable counts as unset, so an empty base URL gives the default instead of an
        // error.
        if (value == nullptr || *value == '\0') {
            return std::nullopt;
        }
        return std::string(value);
    };
    return read_app_settings(process_env, HOARDLINE_DEFAULT_API_BASE_URL, SETTINGS_TEST_BUILD);
}

} // namespace hoardline
