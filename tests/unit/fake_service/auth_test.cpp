/*
 * Drives sign-in, renewal, bearer checks and workspace switches of the fake service over HTTP, and
 * reads the issued tokens through their decoded claims. Refused requests and Authorization values
 * are tables whose rows run through one shared test body. Expiry is reached by moving the
 * service's clock forward instead of waiting. The order of steps matters around refresh tokens,
 * because a renewal uses up the token it is given.
 */
#include "fake_service_fixture.hpp"

namespace hoardline::fake::test_support {
namespace {

using AuthTest = FakeServiceTest;

TEST_F(AuthTest, SignInAndRenewalRotateTheRefreshToken) {
    // Read before the request, so it is a lower bound for the time of issue. With before = 1000,
    // exp must be at least 1900; if the clock reads 1001 at the check, it may be at most 1901.
    const std::int64_t before = service.now();
    auto login = send("POST", "/auth/login",
                      Json{{"email", "  Ada@Example.COM "}, {"password", PASSWORD}, {"persistentSession", true}});
    ASSERT_EQ(login.status, 200) << login.body;
    auto signed_in = login.json();
    EXPECT_EQ(signed_in["email"], EMAIL);
    EXPECT_EQ(signed_in["masterKeyRequiresOriginalPassword"], false);
    EXPECT_FALSE(signed_in.contains("encryptedMasterKeyEnvelope"));
    auto claims = token_claims(signed_in["token"]);
    EXPECT_EQ(claims["sub"], seeded.user_id);
    EXPECT_EQ(claims["serviceId"], seeded.service_id);
    // The service's clock may tick between the request and this read.
    EXPECT_GE(claims["exp"].get<std::int64_t>(), before + 900);
    EXPECT_LE(claims["exp"].get<std::int64_t>(), service.now() + 900);
    std::string first_refresh = signed_in["refreshToken"];

    auto renewal =
        send("POST", "/auth/refresh", Json{{"refreshToken", first_refresh}, {"serviceId", claims["serviceId"]}});
    ASSERT_EQ(renewal.status, 200) << renewal.body;
    auto renewed = renewal.json();
    EXPECT_NE(renewed["token"], signed_in["token"]);
    EXPECT_NE(renewed["refreshToken"], first_refresh);
    auto renewed_claims = token_claims(renewed["token"]);
    EXPECT_EQ(renewed_claims["sub"], claims["sub"]);
    EXPECT_EQ(renewed_claims["serviceId"], claims["serviceId"]);
    EXPECT_EQ(renewed_claims["authVersion"], claims["authVersion"]);
    EXPECT_EQ(send("GET", "/account", std::nullopt, renewed["token"].get<std::string>()).status, 200);

    // The renewal above used up first_refresh, so sending it again must fail even though it was
    // valid a moment ago.
    auto replay =
        send("POST", "/auth/refresh", Json{{"refreshToken", first_refresh}, {"serviceId", claims["serviceId"]}});
    EXPECT_EQ(replay.status, 401);
    EXPECT_EQ(replay.json()["message"], "Unauthorized: refresh token already used");
    // The refused replay must not end the session: the replacement token still renews. A null
    // serviceId is accepted too, so the client need not name a service.
    auto next = send("POST", "/auth/refresh", Json{{"refreshToken", renewed["refreshToken"]}, {"serviceId", nullptr}});
    EXPECT_EQ(next.status, 200) << next.body;

    auto logins = service.requests("POST", "/auth/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(Json::parse(logins[0].body)["persistentSession"], true);
    auto refreshes = service.requests("POST", "/auth/refresh");
    // The renewal, the refused replay and the last renewal make three, so the request log holds
    // refused requests as well.
    ASSERT_EQ(refreshes.size(), 3u);
    EXPECT_EQ(Json::parse(refreshes[0].body)["refreshToken"], first_refresh);
    EXPECT_FALSE(refreshes[0].header("authorization"));
}

TEST_F(AuthTest, AnExpiredAccessTokenIsRenewedWithItsRefreshToken) {
    SessionTokens tokens = sign_in();
    // One second past the 900-second lifetime of an access token. The refresh token has to outlive
    // it, or the renewal below could not work.
    service.advance_clock(std::chrono::seconds(901));
    auto expired = send("GET", "/account", std::nullopt, tokens.token);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.json()["message"], "Unauthorized: token expired");

    auto renewal =
        send("POST", "/auth/refresh", Json{{"refreshToken", tokens.refresh_token}, {"serviceId", seeded.service_id}});
    ASSERT_EQ(renewal.status, 200) << renewal.body;
    EXPECT_EQ(send("GET", "/account", std::nullopt, renewal.json()["token"].get<std::string>()).status, 200);
}

// One request and its expected refusal. The name becomes part of the test's name, so it must be
// unique in the table and hold only letters, digits and underscores.
struct RefusedCase {
    const char* name;
    const char* path;
    Json body;
    int status;
    const char* error;
};

class RefusedAuthRequest : public AuthTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedAuthRequest, AnswersWithTheServiceErrorBody) {
    auto reply = send("POST", GetParam().path, GetParam().body);
    EXPECT_EQ(reply.status, GetParam().status) << reply.body;
    EXPECT_EQ(reply.json()["error"], GetParam().error);
}

// A wrong password and an unknown address get the same answer, so the reply does not tell which
// accounts exist. A missing password is a malformed request (400), while a null refresh token is
// treated like an unknown one (401).
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedAuthRequest,
    ::testing::Values(
        RefusedCase{"WrongPassword", "/auth/login", Json{{"email", EMAIL}, {"password", "nope"}}, 401,
                    "invalid_credentials"},
        RefusedCase{"UnknownEmail", "/auth/login", Json{{"email", "bob@example.com"}, {"password", PASSWORD}}, 401,
                    "invalid_credentials"},
        RefusedCase{"LoginWithoutPassword", "/auth/login", Json{{"email", EMAIL}}, 400, "invalid_request"},
        RefusedCase{"UnknownRefreshToken", "/auth/refresh", Json{{"refreshToken", "rt.x"}, {"serviceId", nullptr}}, 401,
                    "invalid_refresh_token"},
        RefusedCase{"NullRefreshToken", "/auth/refresh", Json{{"refreshToken", nullptr}, {"serviceId", nullptr}}, 401,
                    "invalid_refresh_token"},
        RefusedCase{"RefreshNotAnObject", "/auth/refresh", Json::array(), 400, "invalid_request"}),
    [](const auto& info) { return std::string(info.param.name); });

// The header value comes from a function because tokens can be issued only by the service of the
// running test, which does not exist yet when the table is built. An empty result means that no
// header is sent, and message is compared only when status is 401.
struct BearerCase {
    const char* name;
    std::function<std::optional<std::string>(FakeService&)> authorization;
    int status;
    const char* message;
};

class BearerCheck : public AuthTest, public ::testing::WithParamInterface<BearerCase> {};

TEST_P(BearerCheck, EveryAuthenticatedRouteChecksTheToken) {
    // The header goes in through headers and send gets no token, because send would put "Bearer "
    // in front and the NotBearer case could not be expressed.
    httplib::Headers headers;
    if (auto value = GetParam().authorization(service)) {
        headers.emplace("Authorization", *value);
    }
    // One value serves all the requests, so an access token, unlike a refresh token, is not used
    // up by a call.
    for (const char* path : {"/account", "/account/workspaces", "/backup/kopia-manifest", "/backup/folders"}) {
        auto reply = send("GET", path, std::nullopt, std::nullopt, headers);
        EXPECT_EQ(reply.status, GetParam().status) << path;
        if (GetParam().status == 401) {
            EXPECT_EQ(reply.json()["message"], GetParam().message) << path;
        }
    }
    auto posted = send("POST", "/repo/session", Json{{"grantId", nullptr}, {"mode", "backup"}}, std::nullopt, headers);
    EXPECT_EQ(posted.status, GetParam().status);
}

// NotBearer sends a valid token under another scheme, which must count as no bearer token at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, BearerCheck,
    ::testing::Values(
        BearerCase{"Valid", [](FakeService& s) { return "Bearer " + s.issue_tokens(EMAIL)->token; }, 200, ""},
        BearerCase{"Missing", [](FakeService&) { return std::nullopt; }, 401, "Unauthorized: missing bearer token"},
        BearerCase{"NotBearer", [](FakeService& s) { return "Basic " + s.issue_tokens(EMAIL)->token; }, 401,
                   "Unauthorized: missing bearer token"},
        BearerCase{"Unknown", [](FakeService&) { return std::string("Bearer a.b.c"); }, 401,
                   "Unauthorized: unknown token"},
        BearerCase{"Expired",
                   [](FakeService& s) {
                       // The token lives 60 seconds and the clock moves by 60, so the expiry
                       // second itself must already count as expired.
                       auto token = s.issue_tokens(EMAIL, std::chrono::seconds(60))->token;
                       s.advance_clock(std::chrono::seconds(60));
                       return "Bearer " + token;
                   },
                   401, "Unauthorized: token expired"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthTest, AWorkspaceSwitchScopesTokensAndRenewalsToThatService) {
    // add_workspace gives back the new service id, which the public workspace id carries after
    // "service:".
    auto team = service.add_workspace(EMAIL, WorkspaceSeed{.label = "Team", .organization_id = "org-1"});
    auto closed = service.add_workspace(EMAIL, WorkspaceSeed{.label = "Closed", .available = false});
    SessionTokens tokens = sign_in();

    auto listed = send("GET", "/account/workspaces", std::nullopt, tokens.token).json()["workspaces"];
    // The personal workspace, Team and Closed: an unavailable workspace is still listed, and only
    // switching to it is refused with 403.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["kind"], "personal");
    EXPECT_EQ(listed[0]["current"], true);
    EXPECT_EQ(listed[1]["id"], "service:" + std::to_string(*team));
    EXPECT_EQ(listed[1]["organizationId"], "org-1");
    EXPECT_EQ(listed[1]["current"], false);

    auto refused = send("POST", "/account/workspaces/switch",
                        Json{{"workspaceId", "service:" + std::to_string(*closed)}}, tokens.token);
    EXPECT_EQ(refused.status, 403);
    auto switched = send("POST", "/account/workspaces/switch", Json{{"workspaceId", listed[1]["id"]}}, tokens.token);
    ASSERT_EQ(switched.status, 200) << switched.body;
    // A switch hands out an access token only. The session goes on with the refresh token from the
    // sign-in, which is why that one is used for the renewal below.
    EXPECT_FALSE(switched.json().contains("refreshToken"));
    EXPECT_EQ(switched.json()["workspace"]["current"], true);
    std::string team_token = switched.json()["token"];
    EXPECT_EQ(token_claims(team_token)["serviceId"], *team);
    EXPECT_EQ(token_claims(team_token)["sub"], seeded.user_id);

    // The session's refresh token renews into whichever workspace the renewal names.
    auto renewal = send("POST", "/auth/refresh", Json{{"refreshToken", tokens.refresh_token}, {"serviceId", *team}});
    ASSERT_EQ(renewal.status, 200) << renewal.body;
    EXPECT_EQ(token_claims(renewal.json()["token"])["serviceId"], *team);
    // The refresh token sent here is fresh, so the 403 is about the service asked for; a bad
    // refresh token would give 401.
    auto elsewhere =
        send("POST", "/auth/refresh", Json{{"refreshToken", renewal.json()["refreshToken"]}, {"serviceId", 1}});
    EXPECT_EQ(elsewhere.status, 403);
}

} // namespace
} // namespace hoardline::fake::test_support
