/*
 * Tests how a client gets its bearer token and renews the session when the token is close to
 * expiry. The fake service records each renewal request, and the tests compare it with the
 * returned header and the tokens the client then holds. Clones share token cells, so one renewal
 * serves them all until a client signs in again. A successful renewal also calls an optional
 * callback that stores the session. A failed one must leave the old tokens in place and the lock
 * free, which a table of bad replies checks.
 */
#include "api/authorization.hpp"
#include "api/token_claims.hpp"
#include "api/workspace_requests.hpp"
#include "support/testing/fake_service_fixture.hpp"
#include "test_tokens.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <thread>
#include <vector>

namespace hoardline {
namespace {

using test_support::FakeServiceTest;
using test_tokens::token_with_claims;
using namespace std::chrono_literals;

using Renewal = FakeServiceTest;

TEST_F(Renewal, FreshTokenIsSentWithoutRenewal) {
    ApiClient api = client();
    const fake::SessionTokens tokens = sign_in(api);
    EXPECT_EQ(authorization_header(api), "Bearer " + tokens.token);
    EXPECT_TRUE(fake.requests("POST", "/auth/refresh").empty());
}

TEST_F(Renewal, ConcurrentCallersNearExpiryRenewOnce) {
    ApiClient api = client();
    // With 200 s left the token already counts as due for renewal, so all ten callers want one at
    // about the same time.
    const fake::SessionTokens old_tokens = sign_in(api, 200s);
    // Sized before the threads start and not resized afterwards: each thread holds a reference to
    // its own element, so the writes need no lock.
    std::vector<std::string> bearers(10);
    {
        // A jthread joins in its destructor, so leaving this block waits for all callers before
        // the results are read.
        std::vector<std::jthread> callers;
        callers.reserve(bearers.size());
        for (auto& bearer : bearers) {
            // The clone is made on the test's thread while the capture is built, and each caller
            // owns its copy. Only the token cells and the renewal lock are shared.
            callers.emplace_back([&, copy = clone_api_client(api)] {
                Result<std::string> got = authorization_header(copy);
                // An error text is stored in place of the header, so that a failed comparison
                // further down shows the reason.
                bearer = got ? *got : got.error().message();
            });
        }
    }
    const auto renewals = fake.requests("POST", "/auth/refresh");
    ASSERT_EQ(renewals.size(), 1u);
    EXPECT_EQ(renewals[0].body, R"({"refreshToken":")" + old_tokens.refresh_token + R"(","serviceId":)" +
                                    std::to_string(account.service_id) + "}");
    // The refresh token in the body is what identifies the session here, so the old bearer is not
    // sent along. The client id header still is.
    EXPECT_FALSE(renewals[0].header("authorization").has_value());
    EXPECT_EQ(renewals[0].header("x-hoardline-client-id"), "install-7");

    const SessionTokens renewed = read_session_tokens(api);
    EXPECT_NE(renewed.access_token, old_tokens.token);
    EXPECT_NE(renewed.refresh_token, old_tokens.refresh_token);
    for (const auto& bearer : bearers) {
        EXPECT_EQ(bearer, "Bearer " + renewed.access_token);
    }
    // The installed token is the account's identity: a renewal leaves it alone.
    EXPECT_EQ(api.access_token(), old_tokens.token);
    EXPECT_TRUE(api_fetch_account_workspaces(api).has_value());
}

TEST_F(Renewal, RememberedSessionIsRewrittenWithTheNewTokens) {
    std::vector<std::string> seen;
    ApiClient api = client(
        {}, [&](std::string_view old_token, std::string_view new_token, const std::optional<std::string>& refresh) {
            // The tokens arrive as string views, so they are copied for use after the callback has
            // returned.
            seen = {std::string(old_token), std::string(new_token), refresh.value_or("none")};
            return Status{};
        });
    const fake::SessionTokens old_tokens = sign_in(api, 100s);
    ASSERT_TRUE(authorization_header(api).has_value());
    const SessionTokens renewed = read_session_tokens(api);
    EXPECT_EQ(seen, (std::vector<std::string>{old_tokens.token, renewed.access_token, *renewed.refresh_token}));
}

TEST_F(Renewal, StorageFailureKeepsTheNewTokensAndTheRequestGoesOn) {
    ApiClient api = client({}, [](std::string_view, std::string_view, const std::optional<std::string>&) {
        // Failing to store the session costs a log line, not the request: the new tokens stay in
        // memory and the listing is sent with them.
        return Status(fail("Session storage lock failed"));
    });
    const fake::SessionTokens old_tokens = sign_in(api, 100s);
    // The renewal happens inside the listing call, so the capture has to begin before it. The
    // exact match on the log also proves that nothing else was printed.
    testing::internal::CaptureStderr();
    const auto listed = api_fetch_account_workspaces(api);
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    EXPECT_EQ(logged,
              "api: the remembered session could not be updated after a renewal: Session storage lock failed\n");
    const SessionTokens renewed = read_session_tokens(api);
    EXPECT_NE(renewed.access_token, old_tokens.token);
    // The log may name the storage error but must not contain the token.
    EXPECT_EQ(logged.find(renewed.access_token), std::string::npos);
    EXPECT_EQ(fake.requests("GET", "/account/workspaces")[0].header("authorization"), "Bearer " + renewed.access_token);
}

TEST_F(Renewal, ClearedRefreshTokenMeansNoRenewal) {
    ApiClient api = client();
    const fake::SessionTokens tokens = sign_in(api, 100s);
    // Without a refresh token there is nothing to renew with, so the current token is sent even
    // though it has only 100 s left. This is not an error.
    set_refresh_token(api, std::nullopt);
    EXPECT_EQ(authorization_header(api), "Bearer " + tokens.token);
    EXPECT_TRUE(fake.requests("POST", "/auth/refresh").empty());
}

TEST_F(Renewal, CopiesWithNewCellsDoNotReachEachOther) {
    ApiClient state_client = client();
    sign_in(state_client, 100s);
    // The clone is taken before the second sign-in and so holds the cells of the 100 s session.
    // Signing in again gives state_client new cells, so the clone's renewal cannot overwrite the
    // newer session.
    const ApiClient running = clone_api_client(state_client);
    const fake::SessionTokens next = sign_in(state_client, 900s);
    ASSERT_TRUE(authorization_header(running).has_value());
    EXPECT_EQ(fake.requests("POST", "/auth/refresh").size(), 1u);
    EXPECT_EQ(read_session_tokens(state_client).access_token, next.token);
}

// A session of our own making, 200 s from expiry, whose renewal the test scripts.
const std::int64_t SOON = unix_now_seconds() + 200;
// An hour is far enough away for a renewed token to be accepted.
const std::int64_t LATER = unix_now_seconds() + 3600;
// Globals of one file are initialized from top to bottom, so SOON has its value before this token
// is built from it.
const std::string CURRENT = token_with_claims("1", "2", "3", SOON);

struct FailureCase {
    std::string name;
    std::optional<int> status; // none: no reply within the renewal limit
    std::string body;
    std::string want;

    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class RenewalFailure : public FakeServiceTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(RenewalFailure, LeavesTheTokensAsTheyWere) {
    const auto& c = GetParam();
    // Only the case without a reply needs a short limit; slow builds must still get the others through.
    ApiClient api = client(c.status ? ApiTimeouts{} : ApiTimeouts{.renewal = 500ms});
    set_access_token(api, CURRENT);
    set_refresh_token(api, "r-1");
    if (c.status) {
        fake.script_route("POST", "/auth/refresh", fake::RouteScript{.status = c.status, .body = c.body});
    } else {
        // The reply is held back for 3 s against a limit of 500 ms, so the client gives up first.
        fake.script_route("POST", "/auth/refresh", fake::RouteScript{.delay = 3s});
    }
    const Result<std::string> bearer = authorization_header(api);
    ASSERT_FALSE(bearer.has_value());
    EXPECT_EQ(bearer.error().message(), c.want);
    // Both halves must be unchanged: a new access token kept with the old refresh token, or the
    // other way round, would also fail here.
    EXPECT_EQ(read_session_tokens(api), (SessionTokens{CURRENT, "r-1"}));
    // The lock is free again: the next call tries anew. A call left without a reply may still occupy the
    // fake's worker, so only replied calls are counted.
    EXPECT_FALSE(authorization_header(api).has_value());
    if (c.status) {
        EXPECT_EQ(fake.requests("POST", "/auth/refresh").size(), 2u);
    }
}

// The second argument is raw JSON, so a case can pass a quoted string, an empty one or null. The
// token is inserted without escaping.
std::string reply_with(const std::string& token, const std::string& refresh_json) {
    return R"({"token":")" + token + R"(","refreshToken":)" + refresh_json + "}";
}

// CURRENT carries the claims 1, 2 and 3, and three rows change one each. OtherAuthVersion sends
// the string "3" for the number 3, so a change of type alone is refused. NewTokenExpiresSoon keeps
// the claims but expires no later than the old token. A missing or empty refresh token is refused
// too, even with a good access token.
INSTANTIATE_TEST_SUITE_P(
    Replies, RenewalFailure,
    testing::Values(FailureCase{"NoReplyInTime", std::nullopt, "", "Could not renew session; check your connection"},
                    FailureCase{"Refused", 401, R"({"error":"expired"})", "Session renewal failed (401 Unauthorized)"},
                    FailureCase{"UnknownStatus", 599, "", "Session renewal failed (599 <unknown status code>)"},
                    FailureCase{"NotJson", 200, "<html>", "Invalid session renewal response"},
                    FailureCase{"NoToken", 200, R"({"refreshToken":"r-2"})", "Invalid session renewal response"},
                    FailureCase{"TokenNotAJwt", 200, R"({"token":"x"})", "Invalid renewed account token"},
                    FailureCase{"OtherUser", 200, reply_with(token_with_claims("9", "2", "3", LATER), R"("r-2")"),
                                "Session renewal changed the account or workspace"},
                    FailureCase{"OtherService", 200, reply_with(token_with_claims("1", "8", "3", LATER), R"("r-2")"),
                                "Session renewal changed the account or workspace"},
                    FailureCase{"OtherAuthVersion", 200,
                                reply_with(token_with_claims("1", "2", "\"3\"", LATER), R"("r-2")"),
                                "Session renewal changed the account or workspace"},
                    FailureCase{"NewTokenExpiresSoon", 200,
                                reply_with(token_with_claims("1", "2", "3", SOON), R"("r-2")"),
                                "Session renewal changed the account or workspace"},
                    FailureCase{"NoRefreshToken", 200, reply_with(token_with_claims("1", "2", "3", LATER), "null"),
                                "Session renewal changed the account or workspace"},
                    FailureCase{"EmptyRefreshToken", 200, reply_with(token_with_claims("1", "2", "3", LATER), R"("")"),
                                "Session renewal changed the account or workspace"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Renewal, TokenWithoutServiceIdAsksForNullAndMustStayWithout) {
    ApiClient api = client();
    set_access_token(api, test_tokens::token_with_payload(R"({"sub":1,"exp":)" + std::to_string(SOON) + "}"));
    set_refresh_token(api, "r-1");
    // The old token names no service, so a reply that adds serviceId 2 counts as a change of
    // workspace, although the user is the same.
    const std::string scoped =
        test_tokens::token_with_payload(R"({"sub":1,"serviceId":2,"exp":)" + std::to_string(LATER) + "}");
    fake.script_route("POST", "/auth/refresh",
                      fake::RouteScript{.status = 200, .body = reply_with(scoped, R"("r-2")")});
    const Result<std::string> refused = authorization_header(api);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Session renewal changed the account or workspace");

    // The same reply without a serviceId matches the old token and is accepted, and both new
    // tokens are stored.
    const std::string unscoped = test_tokens::token_with_payload(R"({"sub":1,"exp":)" + std::to_string(LATER) + "}");
    fake.clear_route_scripts();
    fake.script_route("POST", "/auth/refresh",
                      fake::RouteScript{.status = 200, .body = reply_with(unscoped, R"("r-2")")});
    EXPECT_EQ(authorization_header(api), "Bearer " + unscoped);
    EXPECT_EQ(read_session_tokens(api), (SessionTokens{unscoped, "r-2"}));
    // Both requests carry "r-1" because the refused renewal did not store "r-2". A missing
    // serviceId is sent as null, not left out.
    for (const auto& sent : fake.requests("POST", "/auth/refresh")) {
        EXPECT_EQ(sent.body, R"({"refreshToken":"r-1","serviceId":null})");
    }
}

} // namespace
} // namespace hoardline
