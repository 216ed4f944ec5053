/*
 * Checks the limits on fetching a release: its size, its time and the kind of URL it may come
 * from. The fixture starts a fake service for each test, the test scripts the reply of the release
 * route, and a helper runs the download while adding up the lengths reported on the way. Limits
 * that a test does not name keep their defaults.
 */
#include "fake_service/fake_service.hpp"
#include "updates/release_download.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

using namespace std::chrono_literals;

// The download on its own, against the fake service's release route with scripted replies.
class ReleaseDownload : public ::testing::Test {
protected:
    // A failed start is fatal here, and googletest then skips the test body, so no test runs
    // against a service that is not up.
    void SetUp() override {
        auto started = fake.start();
        ASSERT_TRUE(started.has_value()) << started.error();
    }

    // Adds each reported length to received, so a test can see how far a refused download got.
    Result<std::string> download(const DownloadLimits& limits) {
        return download_release(
            fake.base_url() + "/releases/hoardline-2.0.39", [this](std::size_t length, auto) { received += length; },
            limits);
    }

    fake::FakeService fake;
    std::size_t received = 0;
};

struct OversizeCase {
    const char* name;
    bool unsized;
    friend void PrintTo(const OversizeCase& c, std::ostream* os) { *os << c.name; }
};

class OversizedRelease : public ReleaseDownload, public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(OversizedRelease, IsStoppedAtTheCap) {
    fake.script_route("GET", "/releases/*",
                      fake::RouteScript{.status = 200,
                                        .body = std::string(std::size_t{64} * 1024, 'x'),
                                        .unsized = GetParam().unsized});
    auto bytes = download(DownloadLimits{.max_bytes = std::uint64_t{16} * 1024});
    ASSERT_FALSE(bytes) << "downloaded " << bytes->size() << " bytes";
    EXPECT_EQ(bytes.error().message(), download_texts::TOO_LARGE);
    // The error alone could also come after all 65536 bytes were fetched; the count shows that no
    // more than 16384 were reported.
    EXPECT_LE(received, 16u * 1024);
}

// The case names become part of the test names, where googletest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Downloads, OversizedRelease,
                         ::testing::Values(OversizeCase{"WithItsLength", false}, OversizeCase{"Streamed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReleaseDownload, AReleaseWithinTheCapComesWhole) {
    fake.script_route("GET", "/releases/*",
                      fake::RouteScript{.status = 200, .body = std::string(std::size_t{16} * 1024, 'x')});
    // Body and cap are both 16384 bytes: the cap itself is still allowed.
    auto bytes = download(DownloadLimits{.max_bytes = std::uint64_t{16} * 1024});
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(bytes->size(), 16u * 1024);
}

// A server that answers, but too late for the whole download, is given up at the deadline, however lively it
// looks to the stall check.
TEST_F(ReleaseDownload, ADownloadPastItsDeadlineIsGivenUp) {
    fake.script_route("GET", "/releases/*", fake::RouteScript{.status = 200, .body = "late", .delay = 5s});
    // The reply comes ten times later than this deadline.
    auto bytes = download(DownloadLimits{.deadline = 500ms});
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().message().find("Timeout"), std::string::npos) << bytes.error().message();
}

TEST_F(ReleaseDownload, OnlyHttpsLeavesThisComputer) {
    // Plain http, another scheme and text that is no URL all end in the same message.
    for (const char* url :
         {"http://updates.example.test/hoardline", "ftp://updates.example.test/hoardline", "not a url"}) {
        auto bytes = download_release(url, [](std::size_t, auto) {});
        ASSERT_FALSE(bytes) << url;
        EXPECT_EQ(bytes.error().message(), download_texts::NOT_HTTPS) << url;
    }
    EXPECT_TRUE(fake.requests("GET", "/releases/hoardline").empty());
}

} // namespace
} // namespace hoardline
