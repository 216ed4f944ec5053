/*
 * Runs sign-in, restart and sign-out through a real host process that talks to a fake service.
 * Each test starts with a seeded account and a running host, sends commands by name and checks the
 * JSON answers. Restarts keep the data folder and the fake service, so what is still signed in
 * afterwards comes from what the host stored.
 */
#include "fake_service/fake_service.hpp"
#include "support/testhost/host_client.hpp"
#include "support/testhost/test_host_process.hpp"
#include "support/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace hoardline {
namespace {

using Json = test_support::HostJson;
using test_support::TestHostProcess;

constexpr const char* EMAIL = "ann@example.com";
constexpr const char* PASSWORD = "correct horse";

// The whole status answer of a signed-out host, compared as one value so that a leftover e-mail or
// ready flag fails the test too.
const Json SIGNED_OUT = {
    {"authenticated", false}, {"email", nullptr}, {"master_key_ready", false}, {"service_workspace_ready", false}};

// Owns the folder, the service and the host for one test.
class SignInThroughHost : public testing::Test {
protected:
    void SetUp() override {
        auto started = fake.start();
        ASSERT_TRUE(started.has_value()) << started.error();
        fake.seed_account(EMAIL, PASSWORD);
        // Comes last, because the host is given the service's address when it starts and the
        // account must already exist for the first login.
        start_host();
    }

    // Also used by restart_host, so each host gets the same data folder, service address and
    // keyring setting.
    void start_host() {
        auto host = TestHostProcess::start({.data_dir = folder.path() / "data",
                                            .log_dir = folder.path(),
                                            .env = {{"HOARDLINE_API_BASE_URL", fake.base_url()}},
                                            .keyring = "system"});
        ASSERT_TRUE(host) << host.error().full_text();
        host_.emplace(std::move(*host));
    }

    // The old process is ended and let go of before the next one starts on the same data folder.
    void restart_host() {
        ASSERT_TRUE(host_->terminate());
        host_.reset();
        start_host();
    }

    // The answer's "ok" value, or its "error" text in `error`.
    Json invoke(const std::string& command, const Json& args, std::string* error = nullptr) {
        // Two layers can fail: the outer result when the host gave no answer, which always fails
        // the test, and the inner one when the command itself was refused.
        auto answer = test_support::invoke_command(*host_, command, args);
        if (!answer) {
            ADD_FAILURE() << answer.error().full_text();
            return nullptr;
        }
        if (!*answer) {
            // A refusal fails the test unless the caller passed `error` to receive its text.
            // Either way the value returned is null.
            if (error != nullptr) {
                *error = answer->error();
            } else {
                ADD_FAILURE() << command << ": " << answer->error();
            }
            return nullptr;
        }
        return **answer;
    }

    test_support::TempFolder folder;
    fake::FakeService fake;
    // Declared last so that it is destroyed first, while the folder and the service it uses still
    // exist.
    std::optional<TestHostProcess> host_;
};

// The first login leaves the vault waiting for its recovery key to be acknowledged, and the status
// is fully ready only after that confirmation.
TEST_F(SignInThroughHost, FirstSignInRememberedAcrossARestartUntilSignOut) {
    Json first = invoke("cmd_login", {{"email", EMAIL}, {"password", PASSWORD}, {"rememberMe", true}});
    EXPECT_EQ(first["vaultState"], "recovery_key_ack_required");
    ASSERT_TRUE(first["vaultRecoveryKey"].is_string());
    EXPECT_EQ(first["vaultRecoveryKey"].get<std::string>().size(), 43u);

    Json ready = invoke("cmd_confirm_vault_recovery_key", {{"accountPassword", PASSWORD}, {"acknowledged", true}});
    EXPECT_EQ(ready["vaultState"], "ready");
    const Json signed_in = {
        {"authenticated", true}, {"email", EMAIL}, {"master_key_ready", true}, {"service_workspace_ready", true}};
    EXPECT_EQ(invoke("cmd_get_auth_status", Json::object()), signed_in);

    restart_host();
    fake.clear_requests();
    EXPECT_EQ(invoke("cmd_get_auth_status", Json::object()), signed_in);
    EXPECT_TRUE(fake.requests().empty()) << "the restart asked the service nothing";

    // Logout takes the token handed out by the preparation, so the two commands have to run in
    // this order.
    Json preparation = invoke("cmd_prepare_logout", Json::object());
    EXPECT_EQ(preparation["activeBackups"], Json::array());
    Json result = invoke("cmd_logout", {{"logoutToken", preparation["token"]}});
    EXPECT_EQ(result, Json({{"cancelledBackups", 0}}));
    EXPECT_EQ(invoke("cmd_get_auth_status", Json::object()), SIGNED_OUT);

    // A second restart shows that sign-out also removed what was stored, not only the running
    // host's session.
    restart_host();
    EXPECT_EQ(invoke("cmd_get_auth_status", Json::object()), SIGNED_OUT) << "the remembered session went too";
}

// Goes through the same login and confirmation but leaves out rememberMe, so the session ends with
// the process.
TEST_F(SignInThroughHost, WithoutRememberMeARestartIsSignedOut) {
    invoke("cmd_login", {{"email", EMAIL}, {"password", PASSWORD}});
    invoke("cmd_confirm_vault_recovery_key", {{"accountPassword", PASSWORD}, {"acknowledged", true}});
    restart_host();
    EXPECT_EQ(invoke("cmd_get_auth_status", Json::object()), SIGNED_OUT);
}

// Asks to be remembered as well, and the refused login must still leave the host signed out.
TEST_F(SignInThroughHost, WrongPasswordAnswersTheServicesRefusal) {
    std::string error;
    invoke("cmd_login", {{"email", EMAIL}, {"password", "not it"}, {"rememberMe", true}}, &error);
    EXPECT_EQ(error, "Invalid e-mail or password");
    EXPECT_EQ(invoke("cmd_get_auth_status", Json::object()), SIGNED_OUT);
}

} // namespace
} // namespace hoardline
