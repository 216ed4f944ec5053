/*
 * Checks which service URL the shell accepts and which content policy the page gets for it. The
 * URL goes from the environment through the settings to `configured_api_base_url`, and an
 * unsuitable one is refused at both stages.
 */
#include "shell/api_origin.hpp"
#include "shell/content_policy.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace hoardline {
namespace {

// The shell reads no environment of its own: the URL is the one of the settings read at program entry.
TEST(ApiBaseUrl, EnvironmentOverridesTheBuildSetting) {
    ::setenv("HOARDLINE_API_BASE_URL", "http://127.0.0.1:4010", 1);
    // The results are collected first and asserted after the variable is unset, because it belongs
    // to the whole process and an early return would leak it into later tests.
    auto overridden = configured_api_base_url(*app_settings_from_environment());
    ::setenv("HOARDLINE_API_BASE_URL", "http://evil.example", 1);
    EXPECT_FALSE(app_settings_from_environment());
    auto refused = configured_api_base_url(AppSettings{.api_base_url = "http://evil.example"});
    ::setenv("HOARDLINE_API_BASE_URL", "", 1);
    // An empty variable counts as unset and gives the built-in default.
    auto empty = configured_api_base_url(*app_settings_from_environment());
    ::unsetenv("HOARDLINE_API_BASE_URL");

    ASSERT_TRUE(overridden);
    EXPECT_EQ(overridden->origin, "http://127.0.0.1:4010");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Invalid service base URL (HOARDLINE_API_BASE_URL)");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->url, HOARDLINE_DEFAULT_API_BASE_URL);
}

TEST(ContentSecurityPolicy, AdmitsOnlyTheProgramTheServiceAndTheStorageProviders) {
    // Only the origin enters `connect-src`; the path `/v1` doesn't.
    EXPECT_EQ(content_security_policy(ApiBaseUrl{"https://api.example.com/v1", "https://api.example.com"}),
              "default-src 'self'; connect-src 'self' https://api.example.com https://*.backblazeb2.com "
              "https://*.r2.cloudflarestorage.com; style-src 'self' 'unsafe-inline'; font-src 'self'; "
              "img-src 'self' data:");
}

} // namespace
} // namespace hoardline
