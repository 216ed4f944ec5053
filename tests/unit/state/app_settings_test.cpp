/*
 * Checks how settings are read from a lookup function and a build default, and which base URLs are
 * accepted. read_with() stands in for the environment with a map, so these tests neither change
 * nor depend on the variables of the process. A refused base URL makes the whole read fail, while
 * an unusable stall limit is dropped and the read still succeeds.
 */
#include "state/app_settings.hpp"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

namespace hoardline {
namespace {

constexpr const char* BUILD_DEFAULT = "https://api.hoardline.example";

// The map is moved into the lookup, which then owns it, so nothing refers to the caller's
// argument. A name that is not in the map gives nullopt, like an unset variable.
Result<AppSettings> read_with(std::map<std::string, std::string, std::less<>> vars, bool test_build = false) {
    return read_app_settings(
        [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
            const auto found = vars.find(name);
            return found == vars.end() ? std::nullopt : std::optional<std::string>(found->second);
        },
        BUILD_DEFAULT, test_build);
}

TEST(AppSettings, TheBuildDefaultsApplyWhenNothingIsSet) {
    auto settings = read_with({});
    ASSERT_TRUE(settings) << settings.error().message();
    EXPECT_EQ(settings->api_base_url, BUILD_DEFAULT);
    EXPECT_FALSE(settings->kopia_bin.has_value());
}

TEST(AppSettings, TheEnvironmentOverridesBoth) {
    auto settings = read_with({{API_BASE_URL_ENV, "http://127.0.0.1:8123"}, {KOPIA_BIN_ENV, "/opt/tools/kopia"}});
    ASSERT_TRUE(settings) << settings.error().message();
    EXPECT_EQ(settings->api_base_url, "http://127.0.0.1:8123");
    EXPECT_EQ(settings->kopia_bin, std::filesystem::path("/opt/tools/kopia"));
}

// The message is compared in full, which keeps the refused URL out of it; such a value could carry
// a user name or password.
TEST(AppSettings, ARefusedBaseUrlNamesTheVariableNotTheValue) {
    auto settings = read_with({{API_BASE_URL_ENV, "http://service.example.com"}});
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message(),
              "HOARDLINE_API_BASE_URL must be an https:// URL, or http:// on a loopback host");
}

// The test-only stall limit is read in a test build alone, and only as a whole number of seconds from 1 up.
TEST(AppSettings, TheKopiaStallLimitIsATestBuildsAlone) {
    struct Case {
        const char* value;
        bool test_build;
        std::optional<std::chrono::milliseconds> limit;
    };
    // "12" gives 12 seconds, which equals 12000 ms in the field's unit, and the same text gives
    // nothing outside a test build. Zero, a negative number, a trailing unit and a number too
    // large are each treated as not set, without an error.
    for (const Case& c :
         {Case{"12", true, std::chrono::seconds(12)}, Case{"12", false, std::nullopt}, Case{"0", true, std::nullopt},
          Case{"-3", true, std::nullopt}, Case{"5s", true, std::nullopt}, Case{"99999999999", true, std::nullopt}}) {
        auto settings = read_with({{TEST_ONLY_KOPIA_STALL_ENV, c.value}}, c.test_build);
        ASSERT_TRUE(settings) << settings.error().message();
        EXPECT_EQ(settings->kopia_stall_limit, c.limit) << c.value << (c.test_build ? " in a test build" : "");
    }
}

struct BaseUrlCase {
    const char* name;
    const char* url;
    bool accepted;
};

class BaseUrl : public ::testing::TestWithParam<BaseUrlCase> {};

// Prints the URL on a mismatch, since the expected value alone is just true or false.
TEST_P(BaseUrl, OnlyHttpsOrLoopbackHttpIsAccepted) {
    EXPECT_EQ(is_acceptable_base_url(GetParam().url), GetParam().accepted) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseUrl,
    ::testing::Values(BaseUrlCase{"HttpsHost", "https://api.example.com", true},
                      BaseUrlCase{"HttpsHostPortPath", "https://api.example.com:8443/v1", true},
                      BaseUrlCase{"HttpsWithoutHost", "https://", false},
                      BaseUrlCase{"HttpLoopbackV4", "http://127.0.0.1:9000", true},
                      BaseUrlCase{"HttpLoopbackV4Range", "http://127.8.9.10/", true},
                      BaseUrlCase{"HttpLocalhost", "http://localhost:9000/api", true},
                      BaseUrlCase{"HttpLoopbackV6", "http://[::1]:9000", true},
                      BaseUrlCase{"HttpOtherHost", "http://api.example.com", false},
                      BaseUrlCase{"HttpPrivateAddress", "http://10.0.0.5", false},
                      BaseUrlCase{"HttpLocalhostAsPrefix", "http://localhost.example.com", false},
                      BaseUrlCase{"HttpLoopbackAsUserInfo", "http://127.0.0.1@api.example.com", false},
                      BaseUrlCase{"OtherScheme", "ftp://127.0.0.1", false}, BaseUrlCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<BaseUrlCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
