/*
 * Checks scripted routes of the fake service: a test registers a RouteScript for a method and
 * path, sends calls, and compares the answers with what the service recorded. The parameterized
 * suite sends three job reports per case, so it shows which calls were replaced and which reached
 * the real handler. A separate test covers delays, where the scripted route still gives its normal
 * answer, only later.
 */
#include "fake_service_fixture.hpp"

namespace hoardline::fake::test_support {
namespace {

struct ScriptCase {
    const char* name;
    std::string method;
    std::string path; // the route scripted
    RouteScript script;
    std::string called_path;
    std::vector<int> statuses;    // of three calls in a row
    // Compared only for replies whose status is neither 202 nor 404, so a case expecting just 202
    // leaves it empty without effect.
    std::string scripted_body;    // what a replaced reply carries
    std::size_t reports_recorded; // calls the route's handler really served
};

class ScriptedRoute : public FakeServiceTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptedRoute, AnswersAsScriptedWithoutTouchingTheState) {
    const auto& param = GetParam();
    service.script_route(param.method, param.path, param.script);
    std::string bearer = token();
    Json report = {{"jobId", "j"}, {"kind", "backup"}, {"status", "running"}};
    for (int expected : param.statuses) {
        auto reply = send("POST", param.called_path, report, bearer);
        EXPECT_EQ(reply.status, expected);
        // 202 is the job route's own answer, so its body doesn't come from the script and isn't
        // compared.
        if (expected != 202 && expected != 404) {
            EXPECT_EQ(reply.body, param.scripted_body);
        }
    }
    // A replaced reply must bypass the handler yet still be logged. In SecondCallFails the
    // statuses 202, 500, 202 leave two job reports but three logged requests.
    EXPECT_EQ(service.job_reports().size(), param.reports_recorded);
    EXPECT_EQ(service.requests().size(), param.statuses.size());
}

// A script without a status answers 200, as BodyOnly shows, and one without nth_call applies to
// each of the three calls. A trailing "*" matches by prefix, and a script for GET leaves POST
// alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedRoute,
    ::testing::Values(
        ScriptCase{"StatusOnEveryCall",
                   "POST",
                   "/engine/jobs",
                   RouteScript{.status = 503},
                   "/engine/jobs",
                   {503, 503, 503},
                   "",
                   0},
        ScriptCase{"BodyOnly",
                   "POST",
                   "/engine/jobs",
                   RouteScript{.body = "not json"},
                   "/engine/jobs",
                   {200, 200, 200},
                   "not json",
                   0},
        ScriptCase{"SecondCallFails",
                   "POST",
                   "/engine/jobs",
                   RouteScript{.status = 500, .body = R"({"message":"x"})", .nth_call = 2},
                   "/engine/jobs",
                   {202, 500, 202},
                   R"({"message":"x"})",
                   2},
        ScriptCase{"UnservedRoute",
                   "POST",
                   "/engine/no-such-route",
                   RouteScript{.status = 200, .body = "{}"},
                   "/engine/no-such-route",
                   {200, 200, 200},
                   "{}",
                   0},
        ScriptCase{
            "PathPrefix", "POST", "/engine/*", RouteScript{.status = 507}, "/engine/jobs", {507, 507, 507}, "", 0},
        ScriptCase{"OtherMethodUntouched",
                   "GET",
                   "/engine/jobs",
                   RouteScript{.status = 500},
                   "/engine/jobs",
                   {202, 202, 202},
                   "",
                   3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeServiceTest, ADelayedRouteAnswersNormallyAfterItsDelay) {
    service.script_route("POST", "/auth/login", RouteScript{.delay = std::chrono::milliseconds(50)});
    EXPECT_EQ(sign_in().token.empty(), false);

    service.script_route("GET", "/account", RouteScript{.delay = std::chrono::seconds(30)});
    // The 200 ms read timeout is far below the 30 s delay, so the call ends without a reply, which
    // the fixture reports as status 0.
    client->set_read_timeout(std::chrono::milliseconds(200));
    EXPECT_EQ(send("GET", "/account", std::nullopt, token()).status, 0); // the client gave up waiting

    // The same client timeout still applies, so the next call can succeed only once the delay is
    // gone.
    service.clear_route_scripts();
    EXPECT_EQ(send("GET", "/account", std::nullopt, token()).status, 200);
    // stop() in the fixture's teardown cuts the remaining delay short.
}

} // namespace
} // namespace hoardline::fake::test_support
