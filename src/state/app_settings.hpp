#pragma once

#include "common/error.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

inline constexpr const char* API_BASE_URL_ENV = "HOARDLINE_API_BASE_URL";
inline constexpr const char* KOPIA_BIN_ENV = "HOARDLINE_KOPIA_BIN";
inline constexpr const char* TEST_ONLY_KOPIA_STALL_ENV = "HOARDLINE_TEST_ONLY_KOPIA_STALL_SECONDS";

// The settings the back end takes from the build and the environment, read once at start-up.
struct AppSettings {
    // The service's base URL: the build setting, or HOARDLINE_API_BASE_URL when set.
    std::string api_base_url;
    // HOARDLINE_KOPIA_BIN when set; the engine falls back to its own look-up otherwise.
    std::optional<std::filesystem::path> kopia_bin;
    // The key signed releases must verify with: base64 of a minisign public-key file. The build's key; only
    // tests put another here, never the environment.
    std::string update_public_key = HOARDLINE_UPDATE_PUBLIC_KEY;
    // The program file an update replaces; none: the running program.
    std::optional<std::filesystem::path> update_install_path;
    // How long a Kopia upload or restore may report no progress; none: the engine's own limit. Read from
    // HOARDLINE_TEST_ONLY_KOPIA_STALL_SECONDS in a test build only, so tests need not wait out the real one.
    std::optional<std::chrono::milliseconds> kopia_stall_limit;
};

// Looks a variable up; none when unset or empty.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the settings through `env`, with `default_base_url` when the variable is unset. A base URL
// must be https://, or http:// on a loopback host (127.0.0.0/8, localhost, [::1]); any other
// value fails with a text naming the variable, never echoing its value.
// `test_build` also reads the test-only settings; a value that is no whole number of seconds from 1 up is ignored.
Result<AppSettings> read_app_settings(const EnvironmentLookup& env, std::string_view default_base_url,
                                      bool test_build = false);

// The same from the process environment, the build's base URL and whether it is a test build.
Result<AppSettings> app_settings_from_environment();

// True for http://LOOPBACK[:port][/...] and https://HOST[:port][/...] with a non-empty host.
bool is_acceptable_base_url(std::string_view url);

} // namespace hoardline
