/*
 * Runs the HTTP client against a fake service in the same process and checks both ends: what the
 * service received and what the caller got back. It covers default headers, time limits and
 * cancelling, and limits on reply size. Tests script a route before sending, because the script
 * decides the delay, the body and whether its length is declared. Failures carry a general message
 * for the request, with the transport's or the limit's reason as its cause.
 */
#include "api/api_request.hpp"
#include "api/catalogue_requests.hpp"
#include "api/notification_request.hpp"
#include "api/workspace_requests.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/fake_service_fixture.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace hoardline {
namespace {

using test_support::FakeServiceTest;
using namespace std::chrono_literals;

using DefaultHeaders = FakeServiceTest;

TEST_F(DefaultHeaders, EveryRequestCarriesThemAndTheBearer) {
    ApiClient api = client();
    const fake::SessionTokens tokens = sign_in(api);
    ASSERT_TRUE(api_fetch_account_workspaces(api).has_value());

    const auto sent = fake.requests("GET", "/account/workspaces");
    // Stops the test on any other count, as sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("x-hoardline-client-id"), "install-7");
    EXPECT_EQ(sent[0].header("x-hoardline-app-version"), "2.0.38");
    EXPECT_EQ(sent[0].header("x-hoardline-platform"), "linux");
    EXPECT_EQ(sent[0].header("x-hoardline-environment"), "production");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + tokens.token);
    // A GET has no body, so no type is declared for one.
    EXPECT_FALSE(sent[0].header("content-type").has_value());
}

TEST_F(DefaultHeaders, JsonBodiesAreTyped) {
    ApiClient api = signed_in_client();
    send_notification(api, "backup_success", "Quick backup", "Done.");
    const auto sent = fake.requests("POST", "/notifications/send");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    // An Expect header would make the client wait for the service's go-ahead before sending the
    // body.
    EXPECT_FALSE(sent[0].header("expect").has_value());
}

TEST_F(DefaultHeaders, TransferClientSendsNone) {
    const ApiClient api = client();
    // Uses the same base address but the second HTTP client, which adds no headers of its own.
    Result<HttpReply> reply = api.transfer().send(HttpRequest{.url = api_url(api, "/updater/linux-x86_64/2.0.38")});
    ASSERT_TRUE(reply.has_value()) << reply.error().full_text();
    const auto sent = fake.requests("GET", "/updater/linux-x86_64/2.0.38");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].header("x-hoardline-client-id").has_value());
    EXPECT_FALSE(sent[0].header("authorization").has_value());
}

TEST_F(DefaultHeaders, HeaderValueWithLineBreakIsNeverSent) {
    ApiClient api = client();
    // On the wire the line break would end the authorization header and start a second one. The
    // request fails with the usual message and the fake service records nothing.
    set_access_token(api, "token\r\nx-injected: 1");
    const auto refused = api_fetch_account_workspaces(api);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Failed to fetch account workspaces");
    EXPECT_TRUE(fake.requests().empty());
}

using TimeOuts = FakeServiceTest;

TEST_F(TimeOuts, PerRequestLimitReplacesTheClientLimit) {
    // The notification's own limit is short here, the client's long: the notification must give up first.
    ApiClient api = signed_in_client(ApiTimeouts{.request = 30s, .notification = 500ms});
    // The 3 s delay lies between the two limits, 500 ms and 30 s, so only the notification's own
    // limit can make this fail.
    fake.script_route("POST", "/notifications/send", fake::RouteScript{.delay = 3s});
    const Result<GenericJson> sent = api_send_notification(api, GenericJson::object());
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message(), "Failed to send notification");
    ASSERT_NE(sent.error().cause(), nullptr);
}

TEST_F(TimeOuts, ClientLimitBoundsRequestsWithoutTheirOwn) {
    // Listing workspaces sets no limit of its own, so the client's 500 ms must cut off the 3 s
    // reply.
    ApiClient api = signed_in_client(ApiTimeouts{.request = 500ms});
    fake.script_route("GET", "/account/workspaces", fake::RouteScript{.delay = 3s});
    const auto listed = api_fetch_account_workspaces(api);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message(), "Failed to fetch account workspaces");
}

TEST_F(TimeOuts, UnreachableServiceIsATransportFailure) {
    ApiClient api = signed_in_client();
    // Stopped only after signing in, so the failure comes from connecting and not from a missing
    // session.
    fake.stop();
    const auto listed = api_fetch_account_workspaces(api);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message(), "Failed to fetch account workspaces");
    ASSERT_NE(listed.error().cause(), nullptr);
}

TEST_F(TimeOuts, CancelStopsARequestInFlight) {
    ApiClient api = signed_in_client();
    // Without the cancel the delayed reply would arrive and succeed.
    fake.script_route("GET", "/account/workspaces", fake::RouteScript{.delay = 3s});
    std::stop_source stop;
    // Started before the send, which blocks this thread. It waits until the service has seen a
    // request, so the stop arrives in flight and not before it. It is declared after the stop
    // source and therefore joins before that is destroyed.
    std::jthread canceller([&] {
        EXPECT_TRUE(test_support::eventually([&] { return !fake.requests().empty(); }));
        stop.request_stop();
    });
    const Result<HttpReply> reply =
        api.http().send(HttpRequest{.url = api_url(api, "/account/workspaces"), .cancel = stop.get_token()});
    EXPECT_FALSE(reply.has_value());
}

// unsized selects a reply sent without a declared length. The limit then has to be noticed while
// reading, not from a header.
struct OversizeCase {
    std::string name;
    bool unsized;
};

class OversizedReply : public FakeServiceTest, public testing::WithParamInterface<OversizeCase> {};

TEST_P(OversizedReply, FailsWithTheLimitWhileTheCatalogueMayBeLarger) {
    ApiClient api = signed_in_client();
    // Spaces after "[]" keep the body valid JSON, so size is the only reason to refuse it. With
    // the brackets it is three bytes over the default limit.
    const std::string over_default(MAX_REPLY_BYTES + 1, ' ');
    fake.script_route("GET", "/account/workspaces",
                      fake::RouteScript{.body = "[]" + over_default, .unsized = GetParam().unsized});
    const auto listed = api_fetch_account_workspaces(api);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message(), "Failed to fetch account workspaces");
    ASSERT_NE(listed.error().cause(), nullptr);
    // The caller's message stays general; the limit is named only in the cause.
    EXPECT_EQ(listed.error().cause()->message(), "The service's reply is larger than the 4 MiB this program accepts");

    // The same body is well within the catalogue's limit.
    fake.script_route("GET", "/backup/kopia-manifest",
                      fake::RouteScript{.body = "[]" + over_default, .unsized = GetParam().unsized});
    const auto manifest = api_fetch_kopia_manifest(api);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().full_text();
    EXPECT_TRUE(manifest->is_array());

    // This limit leaves out the two bytes of "[]", so the body is larger than allowed although the
    // same route succeeded above. The message is the same fixed text even when the request brings
    // its own limit.
    const Result<HttpReply> capped = api.http().send(
        HttpRequest{.url = api_url(api, "/backup/kopia-manifest"), .max_reply_bytes = over_default.size()});
    ASSERT_FALSE(capped.has_value()) << "one byte more than the request's own limit";
    EXPECT_EQ(capped.error().message(), "The service's reply is larger than the 4 MiB this program accepts");
}

INSTANTIATE_TEST_SUITE_P(Deliveries, OversizedReply,
                         testing::Values(OversizeCase{"WithItsLength", false}, OversizeCase{"Streamed", true}),
                         [](const auto& info) { return info.param.name; });

class LongReply : public FakeServiceTest, public testing::WithParamInterface<OversizeCase> {};

// A body of many reads arrives whole; one whose length was declared was sized for it once, with room after
// it for the catalogue reader to parse it where it lies.
TEST_P(LongReply, ArrivesWholeAndADeclaredOneWithRoomAfterIt) {
    ApiClient api = signed_in_client();
    std::string body = "[";
    // Builds "[0,1,2," and so on until the body reaches 300000 bytes; the final "0]" then follows
    // the last comma and closes the array. Since the numbers differ, a lost or swapped piece shows
    // in the comparison.
    for (int i = 0; body.size() < 300000; ++i) {
        body += std::to_string(i) + ",";
    }
    body += "0]";
    fake.script_route("GET", "/backup/kopia-manifest", fake::RouteScript{.body = body, .unsized = GetParam().unsized});
    const Result<HttpReply> reply = api.http().send(
        HttpRequest{.url = api_url(api, "/backup/kopia-manifest"), .max_reply_bytes = MAX_CATALOGUE_REPLY_BYTES});
    ASSERT_TRUE(reply.has_value()) << reply.error().full_text();
    EXPECT_EQ(reply->body, body);
    // A streamed reply gives no length to reserve for, so its capacity is left unchecked.
    if (!GetParam().unsized) {
        EXPECT_GE(reply->body.capacity() - reply->body.size(), REPLY_BODY_SLACK);
        // The upper bound catches a buffer that grew while reading: repeated growth would usually
        // leave far more spare room than one reservation of the length plus the slack.
        EXPECT_LT(reply->body.capacity(), body.size() + 2 * REPLY_BODY_SLACK) << "sized once, not grown";
    }
}

INSTANTIATE_TEST_SUITE_P(Deliveries, LongReply,
                         testing::Values(OversizeCase{"WithItsLength", false}, OversizeCase{"Streamed", true}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace hoardline
