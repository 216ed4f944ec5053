#include "fake_service/fake_service.hpp"
#include "support/testhost/standin_host.hpp"
#include "support/testhost/test_host_process.hpp"
#include "support/testing/temp_folder.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <optional>
#include <string>

namespace hoardline {
namespace {

using test_support::TestHostProcess;

// The host signed out (it has no way in without the sign-in commands), pointed at an in-process fake
// service and at the Kopia stand-in, whose invocation log shows whether anything ran.
class EngineCommandsThroughTheHost : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = fake_.start();
        ASSERT_TRUE(started.has_value()) << started.error();
        auto host = TestHostProcess::start(
            test_support::standin_host_options({.root = temp_.path(), .base_url = fake_.base_url()}));
        ASSERT_TRUE(host) << host.error().full_text();
        host_.emplace(std::move(*host));
        client_.emplace(host_->host(), host_->port());
    }

    void TearDown() override {
        // The host is missing when SetUp stopped at a failed assertion, so there may be nothing to
        // terminate.
        if (host_) {
            EXPECT_TRUE(host_->terminate());
        }
    }

    // Both strings are spliced in unescaped, so args must already be JSON: {"keepLatest":-1} is
    // sent as {"cmd":"...","args":{"keepLatest":-1}}. A request that gets no answer fails the test
    // and yields an empty string.
    std::string invoke(const std::string& cmd, const std::string& args) {
        auto answer = client_->Post("/invoke", {{"x-test-token", host_->token()}},
                                    R"({"cmd":")" + cmd + R"(","args":)" + args + "}", "application/json");
        EXPECT_TRUE(answer);
        return answer ? answer->body : std::string();
    }

    std::filesystem::path log_file() const { return test_support::standin_log_path(temp_.path()); }

    test_support::TempFolder temp_;
    fake::FakeService fake_;
    std::optional<TestHostProcess> host_;
    std::optional<httplib::Client> client_;
};

struct BadKeepLatest {
    const char* name;
    // Raw JSON text put in unquoted, so the host receives a number and not a string.
    const char* value;
};

class InvalidKeepLatest : public EngineCommandsThroughTheHost, public ::testing::WithParamInterface<BadKeepLatest> {};

TEST_P(InvalidKeepLatest, AnswersTheArgumentErrorAndChangesNothing) {
    std::string body = invoke("cmd_kopia_set_retention", std::string(R"({"keepLatest":)") + GetParam().value + "}");
    EXPECT_TRUE(body.starts_with(R"({"error":"invalid args `keepLatest` for command `cmd_kopia_set_retention`: )"))
        << body;
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(log_file()));
}

INSTANTIATE_TEST_SUITE_P(Values, InvalidKeepLatest,
                         ::testing::Values(BadKeepLatest{"Negative", "-1"}, BadKeepLatest{"Fraction", "1.5"},
                                           BadKeepLatest{"AboveU32", "4294967296"}),
                         [](const ::testing::TestParamInfo<BadKeepLatest>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(EngineCommandsThroughTheHost, AValidCountReachesTheCommandWhichWantsASignedInAccount) {
    // 4294967295 is the largest 32-bit unsigned value, one below the rejected 4294967296, so the
    // refusal here comes from the missing account and not from the argument.
    EXPECT_EQ(invoke("cmd_kopia_set_retention", R"({"keepLatest":4294967295})"),
              R"({"error":"Sign in before starting a backup"})");
    EXPECT_EQ(invoke("cmd_schedule_storage_cleanup", "{}"), R"({"ok":"unavailable"})");
    EXPECT_EQ(invoke("cmd_kopia_list_snapshots", "{}"), R"({"error":"Not authenticated"})");
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(log_file()));
}

} // namespace
} // namespace hoardline
