#include "common/api_base_url.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

struct UrlCase {
    const char* name;
    std::string url;
    std::string origin; // empty: refused with `refusal`
    std::string kept_url = {};
    std::string refusal = {};
    friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }
};

class ApiBaseUrlParsing : public testing::TestWithParam<UrlCase> {};

TEST_P(ApiBaseUrlParsing, GivesTheOriginOrRefuses) {
    const UrlCase& c = GetParam();
    auto parsed = parse_api_base_url(c.url);
    if (c.origin.empty()) {
        ASSERT_FALSE(parsed) << parsed->origin;
        EXPECT_EQ(parsed.error().message(), c.refusal);
        // The URL may carry credentials, so no refusal repeats it.
        EXPECT_EQ(parsed.error().message().find(c.url), std::string::npos);
    } else {
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_EQ(parsed->origin, c.origin);
        EXPECT_EQ(parsed->url, c.kept_url.empty() ? c.url : c.kept_url);
    }
}

constexpr const char* PLAIN_HTTP = "The service URL must use https (plain http is only for this computer)";

INSTANTIATE_TEST_SUITE_P(
    Urls, ApiBaseUrlParsing,
    testing::Values(
        UrlCase{"Https", "https://api.example.com", "https://api.example.com"},
        UrlCase{"HttpsWithPathPortAndSlash", "https://API.Example.com:8443/v1/", "https://api.example.com:8443",
                "https://API.Example.com:8443/v1"},
        UrlCase{"HttpLocalhost", "http://localhost:3000", "http://localhost:3000"},
        UrlCase{"HttpLoopbackAddress", "http://127.0.0.1:8080/api", "http://127.0.0.1:8080"},
        UrlCase{"HttpLoopbackRange", "http://127.1.2.3", "http://127.1.2.3"},
        UrlCase{"HttpIpv6Loopback", "http://[::1]:9000", "http://[::1]:9000"},
        UrlCase{"HttpElsewhere", "http://api.example.com", "", "", PLAIN_HTTP},
        UrlCase{"HttpLookalikeHost", "http://127.0.0.1.example.com", "", "", PLAIN_HTTP},
        UrlCase{"HttpPrivateAddress", "http://192.168.1.10", "", "", PLAIN_HTTP},
        UrlCase{"OtherScheme", "ftp://api.example.com", "", "", "The service URL must use https"},
        UrlCase{"NoScheme", "api.example.com", "", "", "The service URL has no scheme"},
        UrlCase{"Credentials", "https://user:secret@api.example.com", "", "",
                "The service URL must not carry credentials"},
        UrlCase{"UserName", "https://me@api.example.com", "", "", "The service URL must not carry credentials"},
        UrlCase{"Query", "https://api.example.com/?x=1", "", "", "The service URL must not carry a query or fragment"},
        UrlCase{"Fragment", "https://api.example.com#top", "", "",
                "The service URL must not carry a query or fragment"},
        UrlCase{"BadPort", "https://api.example.com:99999", "", "", "The service URL has an invalid port"},
        UrlCase{"EmptyHost", "https:///v1", "", "", "The service URL has an invalid host"},
        UrlCase{"PolicyBreakingHost", "https://api.example.com;script-src", "", "",
                "The service URL has an invalid host"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
