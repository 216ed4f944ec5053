#pragma once

#include "api/api_client.hpp"
#include "fake_service/fake_service.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace hoardline::test_support {

inline constexpr const char* FAKE_SERVICE_EMAIL = "ann@example.com";
inline constexpr const char* FAKE_SERVICE_PASSWORD = "correct horse";

// A running fake service with one account, and API clients pointed at it.
class FakeServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = fake.start();
        ASSERT_TRUE(started.has_value()) << started.error();
        account = fake.seed_account(FAKE_SERVICE_EMAIL, FAKE_SERVICE_PASSWORD);
    }

    // Pointed at the fake unless another base URL is given.
    ApiClient client(ApiTimeouts timeouts = {}, RememberedSessionRewrite rewrite = {}, std::string base_url = {}) {
        Result<ApiClient> made =
            api_client_new(ApiClientOptions{.base_url = base_url.empty() ? fake.base_url() : std::move(base_url),
                                            .installation_id = "install-7",
                                            .timeouts = timeouts,
                                            .rewrite_remembered_session = std::move(rewrite)});
        EXPECT_TRUE(made.has_value()) << made.error().message();
        return std::move(*made);
    }

    // Installs tokens as sign-in would, the access token valid for `lifetime`.
    fake::SessionTokens sign_in(ApiClient& api, std::chrono::seconds lifetime = std::chrono::seconds(900)) {
        auto tokens = fake.issue_tokens(FAKE_SERVICE_EMAIL, lifetime);
        EXPECT_TRUE(tokens.has_value());
        set_access_token(api, tokens->token);
        set_refresh_token(api, tokens->refresh_token);
        return *tokens;
    }

    ApiClient signed_in_client(ApiTimeouts timeouts = {}) {
        ApiClient api = client(timeouts);
        sign_in(api);
        return api;
    }

    fake::FakeService fake;
    fake::SeededAccount account;
};

} // namespace hoardline::test_support
