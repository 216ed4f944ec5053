/*
 * Feeds URL texts to parse_endpoint_url and compares the outcome with the row of a table that
 * supplied the text. A row either expects a refusal or gives the canonical text, host, user name
 * and the presence of a query and a fragment. The rows go through one parameterised test body, so
 * a new rule is covered by adding a row rather than a test. The parser is called directly, with no
 * network or shared state, so the rows can run in any order.
 */
#include "byos/endpoint_url.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

// What a URL parses to: its href, or nullptr when the parser refuses it; then the parts endpoints are judged by.
struct UrlCase {
    // Becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    const char* input;
    const char* href; // nullptr: failure
    // The defaults from here on describe a plain URL without query, fragment or login, so such a
    // row stops after the host and a refused row stops after href.
    const char* host = "";
    bool has_query = false;
    bool has_fragment = false;
    const char* username = "";
    // GoogleTest finds this by argument lookup and prints the row's name and input on a failure
    // instead of its raw bytes.
    friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name << ": " << c.input; }
};

class EndpointUrlParse : public ::testing::TestWithParam<UrlCase> {};

TEST_P(EndpointUrlParse, FollowsTheUrlStandard) {
    const UrlCase& c = GetParam();
    auto url = parse_endpoint_url(c.input);
    if (c.href == nullptr) {
        // The streamed part is evaluated only when the expectation fails, which is when url holds
        // a value, so the dereference does not touch a refused result.
        EXPECT_FALSE(url) << url->serialize();
        return;
    }
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->serialize(), c.href);
    EXPECT_EQ(url->host.value_or("<none>"), c.host);
    EXPECT_EQ(url->query.has_value(), c.has_query);
    EXPECT_EQ(url->fragment.has_value(), c.has_fragment);
    EXPECT_EQ(url->username, c.username);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndpointUrlParse,
    ::testing::Values(
        UrlCase{"HostOnlyGetsTheRootPath", "https://s3.example.com", "https://s3.example.com/", "s3.example.com"},
        UrlCase{"SchemeAndHostAreLowerCased", "HTTPS://S3.Example.COM/", "https://s3.example.com/", "s3.example.com"},
        UrlCase{"DefaultPortGoes", "https://host:443", "https://host/", "host"},
        UrlCase{"PlainDefaultPortGoes", "http://host:80/", "http://host/", "host"},
        UrlCase{"OtherPortStays", "https://host:9000", "https://host:9000/", "host"},
        UrlCase{"EmptyPortIsNone", "https://host:/", "https://host/", "host"},
        UrlCase{"PortOutOfRange", "https://host:65536", nullptr},
        UrlCase{"PortWithLetters", "https://host:9a", nullptr},
        UrlCase{"OuterBlanksAndInnerTabsGo", " \thttps://ho\nst/ ", "https://host/", "host"},
        UrlCase{"BackslashesAreSlashes", "https:\\\\host\\", "https://host/", "host"},
        UrlCase{"MissingSlashesAreTolerated", "https:host", "https://host/", "host"},
        UrlCase{"NoScheme", "s3.example.com", nullptr}, UrlCase{"SchemeMustStartWithALetter", "3s://host", nullptr},
        UrlCase{"EmptyHost", "https://", nullptr}, UrlCase{"EmptyHostBeforePort", "https://:443", nullptr},
        UrlCase{"LoginIsKept", "https://user:pw@host", "https://user:pw@host/", "host", false, false, "user"},
        UrlCase{"LastAtSignSplitsTheLogin", "https://a@b@host", "https://a@b@host/", "host", false, false, "a@b"},
        UrlCase{"LoginWithoutHost", "https://user@", nullptr},
        UrlCase{"EmptyQueryCounts", "https://host?", "https://host/?", "host", true},
        UrlCase{"EmptyFragmentCounts", "https://host#", "https://host/#", "host", false, true},
        UrlCase{"PathIsKept", "https://host/bucket", "https://host/bucket", "host"},
        UrlCase{"DotSegmentsResolve", "https://host/a/../.", "https://host/", "host"},
        UrlCase{"EncodedDotSegment", "https://host/%2E", "https://host/", "host"},
        UrlCase{"DoubleSlashPath", "https://host//", "https://host//", "host"},
        UrlCase{"PercentEncodedHostIsDecoded", "https://%68ost", "https://host/", "host"},
        UrlCase{"ForbiddenHostCharacter", "https://ho st", nullptr},
        UrlCase{"ForbiddenCaretInHost", "https://ho^st", nullptr},
        UrlCase{"NonAsciiDomainIsRefused",
                "https://b\xc3\xbc"
                "cher.example",
                nullptr},
        UrlCase{"Ipv4Dotted", "https://127.0.0.1:9000", "https://127.0.0.1:9000/", "127.0.0.1"},
        UrlCase{"Ipv4SingleNumber", "http://2130706433", "http://127.0.0.1/", "127.0.0.1"},
        UrlCase{"Ipv4HexAndOctalParts", "http://0x7f.0.0.01", "http://127.0.0.1/", "127.0.0.1"},
        UrlCase{"Ipv4ShortForm", "http://127.1", "http://127.0.0.1/", "127.0.0.1"},
        UrlCase{"Ipv4TrailingDot", "http://127.0.0.1./", "http://127.0.0.1/", "127.0.0.1"},
        UrlCase{"Ipv4PartTooLarge", "http://256.0.0.1", nullptr},
        UrlCase{"Ipv4TooManyParts", "http://1.2.3.4.5", nullptr}, UrlCase{"Ipv4BadOctal", "http://09.0.0.1", nullptr},
        UrlCase{"NameEndingInLettersIsADomain", "http://1.2.3.a", "http://1.2.3.a/", "1.2.3.a"},
        UrlCase{"Ipv6Loopback", "http://[::1]:9000", "http://[::1]:9000/", "[::1]"},
        UrlCase{"Ipv6FullFormIsCompressed", "http://[0:0:0:0:0:0:0:1]", "http://[::1]/", "[::1]"},
        UrlCase{"Ipv6UpperCaseAndLongestZeroRun", "http://[2001:DB8:0:0:1:0:0:0]", "http://[2001:db8:0:0:1::]/",
                "[2001:db8:0:0:1::]"},
        UrlCase{"Ipv6WithIpv4Tail", "http://[::ffff:127.0.0.1]", "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]"},
        UrlCase{"Ipv6Unclosed", "http://[::1", nullptr}, UrlCase{"Ipv6DoubleCompression", "http://[1::2::3]", nullptr},
        UrlCase{"Ipv6TooShort", "http://[1:2:3]", nullptr},
        UrlCase{"OtherSchemeHasNoHostWithoutSlashes", "s3:bucket", "s3:bucket", "<none>"},
        UrlCase{"OtherSchemeKeepsItsHostCase", "s3://Bucket/x", "s3://Bucket/x", "Bucket"},
        UrlCase{"FileUrlHasAnEmptyHost", "file:///srv/x", "file:///srv/x", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
