/*
 * Exercises the client's session without sending to a service: construction, installing and
 * clearing tokens, copies that share a session, and the authorization header. The rule behind most
 * cases is that setting a refresh token writes into the cells which copies share, while installing
 * an access token or clearing gives that one client new cells. Work running on an older copy
 * therefore keeps the tokens it started with.
 */
#include "api/api_client.hpp"
#include "api/authorization.hpp"
#include "test_tokens.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

using test_tokens::token_with_payload;

// Takes the client out of the result, so an installation ID that construction refuses must not be
// passed here.
ApiClient new_client(std::string installation_id = "install-1") {
    Result<ApiClient> client = api_client_new(
        ApiClientOptions{.base_url = "https://api.example.com", .installation_id = std::move(installation_id)});
    EXPECT_TRUE(client.has_value()) << client.error().message();
    return std::move(*client);
}

TEST(ApiClientNew, StartsSignedOut) {
    const ApiClient client = new_client();
    EXPECT_FALSE(client.access_token().has_value());
    EXPECT_EQ(read_session_tokens(client), SessionTokens{});
    EXPECT_EQ(client.base_url(), "https://api.example.com");
    EXPECT_EQ(client.installation_id(), "install-1");
    const HttpHeaders want{{"x-hoardline-client-id", "install-1"},
                           {"x-hoardline-app-version", "2.0.38"},
                           {"x-hoardline-platform", "linux"},
                           {"x-hoardline-environment", "production"}};
    // Compares the whole set, so an added default header fails here as well as a changed one.
    EXPECT_EQ(client.http().options().default_headers, want);
    EXPECT_TRUE(client.transfer().options().default_headers.empty());
    EXPECT_EQ(client.http().options().connect_timeout, std::chrono::seconds(30));
    EXPECT_EQ(client.http().options().request_timeout, std::chrono::seconds(600));
}

TEST(ApiClientNew, InstallationIdMustBeAHeaderValue) {
    // A tab is allowed inside a header value; a newline, a zero byte and the delete character are
    // not.
    EXPECT_TRUE(api_client_new(ApiClientOptions{.base_url = "https://a.example", .installation_id = "a\tb"}));
    // The explicit length 3 keeps the zero byte. Built from the literal alone, the string would
    // stop at "a" and be accepted.
    for (const std::string& bad : {std::string("a\nb"), std::string("a\0b", 3), std::string("a\x7f")}) {
        const Result<ApiClient> refused =
            api_client_new(ApiClientOptions{.base_url = "https://a.example", .installation_id = bad});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), "installation ID is a valid header");
    }
    // The installation ID is valid here, so the refusal comes from the plain http address.
    const Result<ApiClient> plain_http =
        api_client_new(ApiClientOptions{.base_url = "http://api.example.com", .installation_id = "i"});
    EXPECT_FALSE(plain_http.has_value());
}

struct KeepCase {
    std::string name;
    std::optional<std::string> old_payload; // none: no token installed before
    std::string new_payload;
    bool keeps;

    friend void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }
};

class RefreshTokenKept : public testing::TestWithParam<KeepCase> {};

TEST_P(RefreshTokenKept, OnlyForTheSameSignIn) {
    const auto& c = GetParam();
    ApiClient client = new_client();
    // Without an old payload the refresh token is stored in a client that has no access token, and
    // the first one installed then drops it.
    if (c.old_payload) {
        set_access_token(client, token_with_payload(*c.old_payload));
    }
    set_refresh_token(client, "refresh-1");
    // An empty payload selects a text that cannot be decoded as a token at all.
    const std::string next = c.new_payload.empty() ? "not-a-jwt" : token_with_payload(c.new_payload);
    set_access_token(client, next);
    EXPECT_EQ(client.access_token(), next);
    const SessionTokens tokens = read_session_tokens(client);
    EXPECT_EQ(tokens.access_token, next);
    EXPECT_EQ(tokens.refresh_token, c.keeps ? std::optional<std::string>("refresh-1") : std::nullopt);
}

// The refresh token survives only if sub and authVersion are equal in both tokens. Moving from
// serviceId 7 to 8 keeps it, as that claim is not compared. Two tokens that both lack the claims
// count as equal, while the number 42 and the text "42" do not.
INSTANTIATE_TEST_SUITE_P(
    Tokens, RefreshTokenKept,
    testing::Values(KeepCase{"FirstTokenOfSession", std::nullopt, R"({"sub":1,"authVersion":2})", false},
                    KeepCase{"OtherWorkspaceSameUser", R"({"sub":1,"serviceId":7,"authVersion":2})",
                             R"({"sub":1,"serviceId":8,"authVersion":2})", true},
                    KeepCase{"AuthVersionChanged", R"({"sub":1,"authVersion":2})", R"({"sub":1,"authVersion":3})",
                             false},
                    KeepCase{"OtherUser", R"({"sub":1,"authVersion":2})", R"({"sub":2,"authVersion":2})", false},
                    KeepCase{"NewTokenNotAJwt", R"({"sub":1})", "", false},
                    KeepCase{"BothLackTheClaims", R"({"exp":1})", R"({"exp":2})", true},
                    KeepCase{"SubjectNumberAgainstText", R"({"sub":42})", R"({"sub":"42"})", false}),
    [](const auto& info) { return info.param.name; });

// The mirror of NewTokenNotAJwt: the new token decodes, but there is nothing readable to compare
// it with, so the refresh token goes.
TEST(RefreshTokenKept, OldTokenNotAJwtDropsIt) {
    ApiClient client = new_client();
    set_access_token(client, "opaque");
    set_refresh_token(client, "refresh-1");
    set_access_token(client, token_with_payload("{}"));
    EXPECT_FALSE(read_session_tokens(client).refresh_token.has_value());
}

TEST(ApiClientCopies, ShareCellsUntilNewTokenIsInstalled) {
    ApiClient state_client = new_client();
    set_access_token(state_client, token_with_payload(R"({"sub":1})"));
    set_refresh_token(state_client, "r1");
    const ApiClient before = clone_api_client(state_client);
    ASSERT_TRUE(before.shares_session_with(state_client));

    // Written through the copy and read through the original: a const client can still change the
    // session it shares.
    set_refresh_token(before, std::nullopt);
    EXPECT_FALSE(read_session_tokens(state_client).refresh_token.has_value());

    // Same subject, yet the older copy is cut off: new cells are made even where the refresh token
    // would be carried over. A copy taken afterwards shares the new ones.
    set_access_token(state_client, token_with_payload(R"({"sub":1,"serviceId":2})"));
    const ApiClient after = clone_api_client(state_client);
    EXPECT_FALSE(before.shares_session_with(state_client));
    EXPECT_TRUE(after.shares_session_with(state_client));
    EXPECT_EQ(read_session_tokens(before).access_token, token_with_payload(R"({"sub":1})"));
    EXPECT_EQ(read_session_tokens(after).access_token, token_with_payload(R"({"sub":1,"serviceId":2})"));
    EXPECT_EQ(*before.access_token(), token_with_payload(R"({"sub":1})"));
    // Only the session separates. Both HTTP clients remain the same objects across all copies.
    EXPECT_EQ(&before.http(), &after.http());
    EXPECT_EQ(&before.transfer(), &after.transfer());
}

TEST(ApiClientCopies, ClearSignsOutOneCopyOnly) {
    ApiClient state_client = new_client();
    set_access_token(state_client, "t");
    set_refresh_token(state_client, "r");
    const ApiClient running = clone_api_client(state_client);
    clear_api_session(state_client);
    EXPECT_FALSE(state_client.access_token().has_value());
    EXPECT_EQ(read_session_tokens(state_client), SessionTokens{});
    // The running copy keeps both tokens, so signing out does not take them from work already
    // started.
    EXPECT_EQ(read_session_tokens(running), (SessionTokens{"t", "r"}));
    const Result<std::string> signed_out = authorization_header(state_client);
    ASSERT_FALSE(signed_out.has_value());
    EXPECT_EQ(signed_out.error().message(), "Not authenticated");
}

TEST(ApiClientCopies, SubjectIdOfInstalledToken) {
    ApiClient client = new_client();
    EXPECT_FALSE(token_subject_id(client).has_value());
    // The largest unsigned 64-bit value. A signed integer could not hold it and a double would
    // round it, so it shows that the subject is read as unsigned.
    set_access_token(client, token_with_payload(R"({"sub":18446744073709551615})"));
    EXPECT_EQ(token_subject_id(client), 18446744073709551615ULL);
}

TEST(Bearer, TokenWithoutRefreshIsSentAsItIs) {
    ApiClient client = new_client();
    const std::string expired = test_tokens::token_with_claims("1", "2", "3", 1000);
    set_access_token(client, expired);
    EXPECT_EQ(authorization_header(client), "Bearer " + expired);
    // An empty token is still an installed one: the header is "Bearer " with nothing after it, not
    // the "Not authenticated" error of a client without a token.
    set_access_token(client, "");
    EXPECT_EQ(authorization_header(client), "Bearer ");
}

// With a refresh token present the access token has to be decoded first, so text that passes
// unread in the test above is refused here. Both tokens stay in place after the refusal.
TEST(Bearer, UndecodableTokenWithRefreshIsRefusedWithoutRequest) {
    ApiClient client = new_client();
    set_access_token(client, "opaque");
    set_refresh_token(client, "r");
    const Result<std::string> refused = authorization_header(client);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Invalid account session (401)");
    EXPECT_EQ(read_session_tokens(client), (SessionTokens{"opaque", "r"}));
}

} // namespace
} // namespace hoardline
