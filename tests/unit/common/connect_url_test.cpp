#include "common/connect_url.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

struct ConnectCase {
    const char* name;
    std::string url;
    UrlExtent extent;
    std::string authority; // empty: refused with `refusal`
    std::string refusal = {};
    friend void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectUrls : public testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectUrls, NameTheHostConnectedToOrRefuse) {
    const ConnectCase& c = GetParam();
    auto parsed = parse_connect_url(c.url, c.extent, "The address");
    if (c.authority.empty()) {
        ASSERT_FALSE(parsed) << parsed->authority;
        EXPECT_EQ(parsed.error().message(), "The address " + c.refusal);
    } else {
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_EQ(parsed->authority, c.authority);
    }
}

constexpr UrlExtent HOST = UrlExtent::HostOnly;
constexpr UrlExtent PATH = UrlExtent::Path;
constexpr UrlExtent QUERY = UrlExtent::PathAndQuery;
constexpr const char* CREDENTIALS = "must not carry credentials";
constexpr const char* INVALID_HOST = "has an invalid host";
constexpr const char* INVALID_PORT = "has an invalid port";
constexpr const char* SPACES = "must not hold spaces or control characters";
constexpr const char* NO_PATH = "must be a host and port alone, with no path";
constexpr const char* NO_QUERY = "must not carry a query or fragment";

INSTANTIATE_TEST_SUITE_P(
    Urls, ConnectUrls,
    testing::Values(ConnectCase{"HostAlone", "https://s3.example.com", HOST, "s3.example.com"},
                    ConnectCase{"HostWithSlashAndPort", "HTTPS://S3.Example.com:9000/", HOST, "s3.example.com:9000"},
                    ConnectCase{"Ipv4", "http://127.0.0.1:9000", HOST, "127.0.0.1:9000"},
                    ConnectCase{"Ipv6", "http://[::1]:9000", HOST, "[::1]:9000"},
                    ConnectCase{"Ipv6WrittenShortest", "http://[0:0::1]", HOST, "[::1]"},
                    ConnectCase{"Ipv6RunsOfZeros", "https://[2001:DB8:0:0:1:0:0:1]", HOST, "[2001:db8::1:0:0:1]"},
                    ConnectCase{"PathKept", "https://api.example.com/v1/", PATH, "api.example.com"},
                    ConnectCase{"QueryKept", "https://cdn.example.com/f?sig=1", QUERY, "cdn.example.com"},
                    // The userinfo trick: a loopback look before the "@", another host after it.
                    ConnectCase{"UserInfoHidingTheHost", "http://127.0.0.1:1@example.invalid", HOST, "", CREDENTIALS},
                    ConnectCase{"EmptyUserInfo", "https://@example.com", HOST, "", CREDENTIALS},
                    ConnectCase{"UserAndPassword", "https://u:p@example.com/v1", PATH, "", CREDENTIALS},
                    ConnectCase{"SpaceInHost", "https://exa mple.com", HOST, "", SPACES},
                    ConnectCase{"TabInHost", "https://exa\tmple.com", HOST, "", SPACES},
                    ConnectCase{"LeadingSpace", " https://example.com", HOST, "", SPACES},
                    ConnectCase{"LineBreakAtEnd", "https://example.com\n", HOST, "", SPACES},
                    ConnectCase{"NulInHost", std::string("https://exa\0mple.com", 20), HOST, "", SPACES},
                    ConnectCase{"DeleteCharacter", "https://example.com\x7f", HOST, "", SPACES},
                    ConnectCase{"Backslash", "https://127.0.0.1\\@example.com", HOST, "", "must not hold a backslash"},
                    ConnectCase{"PathWhereHostOnly", "https://s3.example.com/bucket", HOST, "", NO_PATH},
                    ConnectCase{"QueryWhereHostOnly", "https://s3.example.com?x", HOST, "", NO_QUERY},
                    ConnectCase{"FragmentWherePath", "https://s3.example.com/#", PATH, "", NO_QUERY},
                    ConnectCase{"FragmentWhereQuery", "https://s3.example.com/f?a#b", QUERY, "", NO_QUERY},
                    ConnectCase{"OtherScheme", "ftp://example.com", HOST, "", "must use https"},
                    ConnectCase{"NoScheme", "example.com", HOST, "", "has no scheme"},
                    ConnectCase{"EmptyHost", "https://:9000", HOST, "", INVALID_HOST},
                    ConnectCase{"HexIpv4", "http://0x7f.1", HOST, "", INVALID_HOST},
                    ConnectCase{"ShortIpv4", "http://127.1", HOST, "", INVALID_HOST},
                    ConnectCase{"DecimalIpv4", "http://2130706433", HOST, "", INVALID_HOST},
                    ConnectCase{"OctalIpv4", "http://0177.0.0.1", HOST, "", INVALID_HOST},
                    ConnectCase{"PercentInHost", "https://%65xample.com", HOST, "", INVALID_HOST},
                    ConnectCase{"EmptyLabel", "https://example..com", HOST, "", INVALID_HOST},
                    ConnectCase{"UnclosedIpv6", "https://[::1", HOST, "", INVALID_HOST},
                    ConnectCase{"Ipv6Zone", "https://[fe80::1%25eth0]", HOST, "", INVALID_HOST},
                    // Clients write an IPv4 address inside an IPv6 one in different forms.
                    ConnectCase{"Ipv4MappedIpv6", "http://[::ffff:127.0.0.1]", HOST, "", INVALID_HOST},
                    ConnectCase{"Ipv4CompatibleIpv6", "https://[::fff:443]:9000", HOST, "", INVALID_HOST},
                    ConnectCase{"NonAsciiHost",
                                "https://b\xC3\xBC"
                                "cher.example",
                                HOST, "", INVALID_HOST},
                    ConnectCase{"EmptyPort", "https://example.com:", HOST, "", INVALID_PORT},
                    ConnectCase{"PortZero", "https://example.com:0", HOST, "", INVALID_PORT},
                    ConnectCase{"PortTooLarge", "https://example.com:65536", HOST, "", INVALID_PORT},
                    ConnectCase{"PortWithLeadingZero", "https://example.com:0443", HOST, "", INVALID_PORT},
                    ConnectCase{"TwoPorts", "https://example.com:1:2", HOST, "", INVALID_PORT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostAndPort, IsReadAsTheHostOfAUrl) {
    auto read = parse_host_and_port("127.0.0.1:9000", "http", "The host");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->host, "127.0.0.1");
    EXPECT_EQ(read->authority, "127.0.0.1:9000");
    for (const char* text : {"127.0.0.1:1@example.invalid", "127.0.0.1:9000/x", "127.0.0.1?x", "host name", ""}) {
        EXPECT_FALSE(parse_host_and_port(text, "http", "The host")) << text;
    }
}

TEST(LoopbackHost, OnlyThisComputer) {
    for (const char* host : {"localhost", "127.0.0.1", "127.255.0.9", "[::1]"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    for (const char* host : {"127.0.0.1.example.com", "128.0.0.1", "127.1", "localhost.example", "[::2]", ""}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

} // namespace
} // namespace hoardline
