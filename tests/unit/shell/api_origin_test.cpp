#include "shell/api_origin.hpp"
#include "shell/content_policy.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace hoardline {
namespace {

struct UrlCase {
    const char* name;
    std::string url;
    std::string origin; // empty: refused
    friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }
};

class ApiBaseUrlParsing : public testing::TestWithParam<UrlCase> {};

TEST_P(ApiBaseUrlParsing, GivesTheOriginOrRefuses) {
    auto parsed = parse_api_base_url(GetParam().url);
    if (GetParam().origin.empty()) {
        EXPECT_FALSE(parsed) << parsed->origin;
    } else {
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_EQ(parsed->origin, GetParam().origin);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ApiBaseUrlParsing,
    testing::Values(UrlCase{"Https", "https://api.example.com", "https://api.example.com"},
                    UrlCase{"HttpsWithPathAndPort", "https://API.Example.com:8443/v1/", "https://api.example.com:8443"},
                    UrlCase{"HttpLocalhost", "http://localhost:3000", "http://localhost:3000"},
                    UrlCase{"HttpLoopbackAddress", "http://127.0.0.1:8080/api", "http://127.0.0.1:8080"},
                    UrlCase{"HttpLoopbackRange", "http://127.1.2.3", "http://127.1.2.3"},
                    UrlCase{"HttpIpv6Loopback", "http://[::1]:9000", "http://[::1]:9000"},
                    UrlCase{"HttpElsewhere", "http://api.example.com", ""},
                    UrlCase{"HttpLookalikeHost", "http://127.0.0.1.example.com", ""},
                    UrlCase{"HttpPrivateAddress", "http://192.168.1.10", ""},
                    UrlCase{"OtherScheme", "ftp://api.example.com", ""}, UrlCase{"NoScheme", "api.example.com", ""},
                    UrlCase{"Credentials", "https://user:secret@api.example.com", ""},
                    UrlCase{"BadPort", "https://api.example.com:99999", ""}, UrlCase{"EmptyHost", "https:///v1", ""},
                    UrlCase{"PolicyBreakingHost", "https://api.example.com;script-src", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApiBaseUrl, KeepsTheUrlWithoutTrailingSlash) {
    auto parsed = parse_api_base_url("https://api.example.com/v1/");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->url, "https://api.example.com/v1");
}

TEST(ApiBaseUrl, EnvironmentOverridesTheBuildSetting) {
    ::setenv("HOARDLINE_API_BASE_URL", "http://127.0.0.1:4010", 1);
    auto overridden = configured_api_base_url();
    ::setenv("HOARDLINE_API_BASE_URL", "http://evil.example", 1);
    auto refused = configured_api_base_url();
    ::setenv("HOARDLINE_API_BASE_URL", "", 1);
    auto empty = configured_api_base_url();
    ::unsetenv("HOARDLINE_API_BASE_URL");

    ASSERT_TRUE(overridden);
    EXPECT_EQ(overridden->origin, "http://127.0.0.1:4010");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Invalid service base URL (HOARDLINE_API_BASE_URL)");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->url, HOARDLINE_DEFAULT_API_BASE_URL);
}

TEST(ContentSecurityPolicy, AdmitsOnlyTheProgramTheServiceAndTheStorageProviders) {
    EXPECT_EQ(content_security_policy(ApiBaseUrl{"https://api.example.com/v1", "https://api.example.com"}),
              "default-src 'self'; connect-src 'self' https://api.example.com https://*.backblazeb2.com "
              "https://*.r2.cloudflarestorage.com; style-src 'self' 'unsafe-inline'; font-src 'self'; "
              "img-src 'self' data:");
}

} // namespace
} // namespace hoardline
