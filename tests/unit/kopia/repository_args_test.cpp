/*
 * Checks the argument lists built for Kopia's repository and policy commands, with no process
 * started. The S3 part is built from a session and then wrapped by repository_args, which puts the
 * verb in front and the fixed flags behind. Lists are compared whole, so order matters.
 */
#include "kopia/repository_args.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

using Args = std::vector<std::string>;

struct EndpointCase {
    const char* name;
    std::string endpoint;
    // When set, it replaces the endpoint in the argument, but the choice of TLS still follows the
    // endpoint's scheme.
    std::optional<std::string> endpoint_host;
    std::string endpoint_arg;
    bool disable_tls;
    friend void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.name; }
};

class S3RepositoryArgs : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(S3RepositoryArgs, EndpointArgumentAndTls) {
    const auto& c = GetParam();
    // Filled by position, so a change in the order of the session's fields must be followed here.
    // The two keys, AK and SK, appear nowhere in the expected arguments.
    RepoSession target{"backup", "bkt", "users/7/", c.endpoint, c.endpoint_host, "eu-1", "AK", "SK", 60, std::nullopt};
    Args expected{"s3", "--bucket=bkt", "--endpoint=" + c.endpoint_arg, "--prefix=users/7/", "--region=eu-1"};
    // The flag comes last and is left out altogether when TLS stays on.
    if (c.disable_tls) {
        expected.emplace_back("--disable-tls");
    }
    EXPECT_EQ(s3_repository_args(target), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, S3RepositoryArgs,
    ::testing::Values(
        EndpointCase{"HttpsStripped", "https://s3.example.com", std::nullopt, "s3.example.com", false},
        EndpointCase{"HttpStrippedAndTlsOff", "http://127.0.0.1:9000", std::nullopt, "127.0.0.1:9000", true},
        EndpointCase{"HostUsedUnchangedTlsFromEndpoint", "http://minio.local", "minio.lan:9000", "minio.lan:9000",
                     true},
        EndpointCase{"CapitalSchemeKept", "HTTP://s3.example.com", std::nullopt, "HTTP://s3.example.com", false},
        EndpointCase{"SchemeInTheMiddleRemoved", "s3.https://example.com", std::nullopt, "s3.example.com", false},
        EndpointCase{"HttpsLeftAfterHttpRemoval", "http://https://x", std::nullopt, "x", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The storage's own arguments pass through unchanged between the verb and the two fixed flags, for
// S3 and a local folder alike.
TEST(RepositoryArgs, ConnectAndCreateKeepNoPasswordAndCheckForNoUpdates) {
    EXPECT_EQ(
        repository_args("connect", {"s3", "--bucket=b"}),
        (Args{"repository", "connect", "s3", "--bucket=b", "--no-persist-credentials", "--no-check-for-updates"}));
    EXPECT_EQ(repository_args("create", {"filesystem", "--path=/v"}),
              (Args{"repository", "create", "filesystem", "--path=/v", "--no-persist-credentials",
                    "--no-check-for-updates"}));
}

TEST(PolicyArgs, ReliabilityCompressesOnlyANewRepository) {
    Args later{"policy",          "set",
               "--global",        "--keep-latest=2147483647",
               "--keep-hourly=0", "--keep-daily=0",
               "--keep-weekly=0", "--keep-monthly=0",
               "--keep-annual=0", "--enable-volume-shadow-copy=when-available"};
    EXPECT_EQ(reliability_policy_args(false), later);
    Args created = later;
    // Goes in before the last element: the flag is expected after "--keep-annual=0" and ahead of
    // the shadow-copy option.
    created.insert(created.end() - 1, "--compression=zstd");
    EXPECT_EQ(reliability_policy_args(true), created);
}

} // namespace
} // namespace hoardline
