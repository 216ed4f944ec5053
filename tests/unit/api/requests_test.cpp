/*
 * Drives the client's request functions against a fake HTTP service and checks both what they send
 * and how they judge the answer. Request constants pair a call with the route it should hit, and
 * the parameter tables reuse them: a test scripts that route, runs the call and compares the error
 * text or the recorded requests. Other tests look at exact bodies, query strings and targets, and
 * follow a restore from its authorization to the session that uses the grant. Notifications get
 * their own group, because their sender reports failure on stderr instead of returning it.
 */
#include "api/catalogue_requests.hpp"
#include "api/notification_request.hpp"
#include "api/repository_requests.hpp"
#include "api/workspace_requests.hpp"
#include "common/uuid.hpp"
#include "support/testing/fake_service_fixture.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

using test_support::FakeServiceTest;

// Drops the value and keeps the error, so calls with different result types fit the one signature
// in `Request::call`. Only success or failure survives, so tests that need the value call the API
// function directly.
template <typename T> Status outcome(const Result<T>& result) {
    if (!result) {
        return fail(result.error());
    }
    return {};
}

// One request of the client, as the error tables call it.
struct Request {
    std::string name;
    std::string method;
    std::string path; // the path the fake sees, also for scripting
    std::function<Status(const ApiClient&)> call;
    // The message expected when no reply arrives at all. It differs from the texts for a refused
    // reply, such as "Failed to enforce retention" against "Enforce retention failed: 409
    // Conflict".
    std::string transport_text;

    friend void PrintTo(const Request& c, std::ostream* os) { *os << c.name; }
};

const Request RETENTION{"EnforceRetention", "POST", "/backup/enforce-retention",
                        [](const ApiClient& c) { return outcome(api_enforce_retention(c)); },
                        "Failed to enforce retention"};
const Request MANIFEST{"FetchManifest", "GET", "/backup/kopia-manifest",
                       [](const ApiClient& c) { return outcome(api_fetch_kopia_manifest(c)); },
                       "Failed to fetch kopia manifest"};
// The folder travels in the query string, so `path` is the bare route and "/Photos" does not
// appear in it. The call already returns a Status and needs no `outcome`.
const Request DELETE_FOLDER{"DeleteFolder", "DELETE", "/backup/folders",
                            [](const ApiClient& c) { return api_delete_folder(c, "/Photos"); },
                            "Failed to delete folder"};
// The id in `path` must be the one passed in the call, or the scripted reply would not match the
// request and the count by route would be zero.
const Request DETACH{"DetachProfileFolder", "DELETE", "/backup/profile-folders/p-1",
                     [](const ApiClient& c) { return api_detach_profile_folder(c, "p-1"); },
                     "Failed to detach the profile folder"};
const Request ORGANIZE{"OrganizeProfileFolder", "POST", "/backup/profile-folders",
                       [](const ApiClient& c) { return outcome(api_organize_profile_folder(c, "p-1", "Docs")); },
                       "Failed to organize the profile folder"};
const Request WORKSPACES{"FetchWorkspaces", "GET", "/account/workspaces",
                         [](const ApiClient& c) { return outcome(api_fetch_account_workspaces(c)); },
                         "Failed to fetch account workspaces"};
const Request NOTIFY{"SendNotification", "POST", "/notifications/send",
                     [](const ApiClient& c) { return outcome(api_send_notification(c, GenericJson::object())); },
                     "Failed to send notification"};

// The empty braces stand for no grant, the form used for a backup session.
const Request REPO_SESSION{"RepoSession", "POST", "/repo/session",
                           [](const ApiClient& c) { return outcome(api_request_repo_session(c, "backup", {})); },
                           "Failed to request repository session"};
const Request AUTHORIZE{"AuthorizeRestore", "POST", "/restore/authorize",
                        [](const ApiClient& c) { return outcome(api_authorize_restore(c, "snap-1", 10)); },
                        "Failed to request restore authorization"};

// Copies the constants while the file's globals are being initialized, so it has to stay below
// them: globals in one source file are built in order of definition. A new request gets the three
// shared tests by being added here.
const std::vector<Request> EVERY_REQUEST{RETENTION,  MANIFEST, DELETE_FOLDER, DETACH,   ORGANIZE,
                                         WORKSPACES, NOTIFY,   REPO_SESSION,  AUTHORIZE};

class EveryRequest : public FakeServiceTest, public testing::WithParamInterface<Request> {};

// Uses the client that was not signed in. The empty request list shows that the check comes before
// any traffic, not from a 401 sent back by the service.
TEST_P(EveryRequest, SignedOutSendsNothing) {
    const Status sent = GetParam().call(client());
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message(), "Not authenticated");
    EXPECT_TRUE(fake.requests().empty());
}

TEST_P(EveryRequest, TransportFailureHasItsOwnText) {
    // Signing in comes before the stop, so the call gets past the "Not authenticated" check and
    // fails on the connection. The cause must be there because the message itself says nothing
    // about what went wrong.
    const ApiClient api = signed_in_client();
    fake.stop();
    const Status sent = GetParam().call(api);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message(), GetParam().transport_text);
    EXPECT_NE(sent.error().cause(), nullptr);
}

// A 503 is the sort of answer a retrying client would try again. Exactly one recorded request
// shows that these calls leave that decision to their caller, which matters for the POST and
// DELETE requests that change something.
TEST_P(EveryRequest, SentOnceWithoutRetry) {
    const ApiClient api = signed_in_client();
    fake.script_route(GetParam().method, GetParam().path, fake::RouteScript{.status = 503, .body = "down"});
    EXPECT_FALSE(GetParam().call(api).has_value());
    EXPECT_EQ(fake.requests(GetParam().method, GetParam().path).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Requests, EveryRequest, testing::ValuesIn(EVERY_REQUEST),
                         [](const auto& info) { return info.param.name; });

// A whole repository session whose storage is reached at `endpoint` (and `host`, JSON: the endpointHost member).
std::string repo_session_with(const std::string& endpoint, const std::string& host) {
    return R"({"mode":"backup","bucket":"b","prefix":"p/","endpoint":")" + endpoint + R"(","endpointHost":)" + host +
           R"(,"region":"auto","accessKeyId":"AKID","secretAccessKey":"secret","expiresIn":3600})";
}

// Holds a whole Request rather than a name, so a row carries both the call to make and the route
// to script.
struct ReplyCase {
    std::string name;
    Request request;
    int status;
    std::string body;
    std::string want; // the error text; empty for success
    // Comes last so that most rows can leave it out; rows with text or HTML bodies name their type
    // after the wanted text.
    std::string content_type = "application/json";

    friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class ReplyTexts : public FakeServiceTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTexts, JudgedAsTheRequestSays) {
    const auto& c = GetParam();
    const ApiClient api = signed_in_client();
    // The reply is scripted on the request's own route before the call. If the client used another
    // method or path, this reply would not reach it and the text would differ.
    fake.script_route(c.request.method, c.request.path,
                      fake::RouteScript{.status = c.status, .body = c.body, .content_type = c.content_type});
    const Status got = c.request.call(api);
    EXPECT_EQ(got ? std::string() : got.error().message(), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTexts,
    testing::Values(
        ReplyCase{"RetentionConflictShowsWholeBody", RETENTION, 409, R"({"message":"busy"})",
                  "Enforce retention failed: 409 Conflict \u2014 {\"message\":\"busy\"}"},
        ReplyCase{"RetentionNotJson", RETENTION, 200, "ok", "Failed to parse retention response"},
        ReplyCase{"RetentionDefaults", RETENTION, 200, "{}", ""},
        ReplyCase{"ManifestServerError", MANIFEST, 500, "oops",
                  "Fetch manifest failed: 500 Internal Server Error \u2014 oops", "text/plain"},
        ReplyCase{"ManifestNotJson", MANIFEST, 200, "nope", "Failed to parse kopia manifest"},
        ReplyCase{"ManifestBareNumber", MANIFEST, 200, "7", ""},
        ReplyCase{"DeleteFolderNotFound", DELETE_FOLDER, 404, R"({"error":"missing"})",
                  "Delete folder failed: 404 Not Found \u2014 {\"error\":\"missing\"}"},
        ReplyCase{"DeleteFolderAnyBody", DELETE_FOLDER, 200, "not json", ""},
        ReplyCase{"DetachForbidden", DETACH, 403, "no", "Profile folder detach failed: 403 Forbidden \u2014 no",
                  "text/plain"},
        ReplyCase{"DetachNoContent", DETACH, 204, "", ""},
        ReplyCase{"OrganizeBadGateway", ORGANIZE, 502, "<html>",
                  "Profile folder setup failed: 502 Bad Gateway \u2014 <html>", "text/html"},
        ReplyCase{"OrganizeNotJson", ORGANIZE, 200, "x", "Failed to parse profile folder response"},
        ReplyCase{"OrganizeEmptyFolder", ORGANIZE, 200, R"({"folder":""})",
                  "Profile folder response did not include a folder"},
        ReplyCase{"OrganizeNumberFolder", ORGANIZE, 200, R"({"folder":3})",
                  "Profile folder response did not include a folder"},
        ReplyCase{"OrganizeNoFolder", ORGANIZE, 200, "{}", "Profile folder response did not include a folder"},
        ReplyCase{"OrganizeArray", ORGANIZE, 200, R"(["/x"])", "Profile folder response did not include a folder"},
        ReplyCase{"WorkspacesMessage", WORKSPACES, 401, R"({"message":"Token expired"})", "Token expired"},
        ReplyCase{"WorkspacesEmptyObject", WORKSPACES, 401, "{}", "Get account workspaces failed (401 Unauthorized)"},
        ReplyCase{"WorkspacesNotJson", WORKSPACES, 502, "upstream down",
                  "Get account workspaces failed: 502 Bad Gateway \u2014 upstream down", "text/plain"},
        ReplyCase{"WorkspacesMissingList", WORKSPACES, 200, "{}", "Failed to parse Get account workspaces response"},
        ReplyCase{"NotificationStatusQuotesReply", NOTIFY, 401, R"({"error":"expired"})",
                  "Notification API returned 401 Unauthorized: {\"error\":\"expired\"}"},
        ReplyCase{"NotificationHtmlIsSubstituted", NOTIFY, 502, "<html>",
                  "Notification API returned 502 Bad Gateway: {\"error\":\"Could not parse response\"}", "text/html"},
        ReplyCase{"NotificationAnySuccess", NOTIFY, 200, "", ""},
        ReplyCase{"RepoSessionShowsWholeBody", REPO_SESSION, 403, R"({"message":"no"})",
                  "Repo session failed: 403 Forbidden \u2014 {\"message\":\"no\"}"},
        ReplyCase{"RepoSessionNotARecord", REPO_SESSION, 200, R"({"mode":"backup"})",
                  "Failed to parse repo session response"},
        ReplyCase{"RepoSessionOverHttps", REPO_SESSION, 200, repo_session_with("https://s3.example.test", "null"), ""},
        ReplyCase{"RepoSessionOverHttpOnThisComputer", REPO_SESSION, 200,
                  repo_session_with("http://127.0.0.1:9000", R"("127.0.0.1:9000")"), ""},
        ReplyCase{"RepoSessionOverHttpOnLocalhost", REPO_SESSION, 200,
                  repo_session_with("HTTP://localhost:9000/", "null"), ""},
        ReplyCase{"RepoSessionOverHttpElsewhere", REPO_SESSION, 200,
                  repo_session_with("http://s3.example.test", "null"), std::string(REPO_SESSION_NOT_HTTPS)},
        ReplyCase{"RepoSessionOverHttpToAnotherHost", REPO_SESSION, 200,
                  repo_session_with("http://127.0.0.1:9000", R"("s3.example.test:80")"),
                  std::string(REPO_SESSION_NOT_HTTPS)},
        // A user name that looks like this computer, before the host Kopia would really reach.
        ReplyCase{"RepoSessionEndpointWithUserInfo", REPO_SESSION, 200,
                  repo_session_with("http://127.0.0.1:1@example.invalid", "null"),
                  "The storage endpoint must not carry credentials"},
        ReplyCase{"RepoSessionEndpointHostWithUserInfo", REPO_SESSION, 200,
                  repo_session_with("http://127.0.0.1:9000", R"("127.0.0.1:1@example.invalid")"),
                  "The storage endpoint host must not carry credentials"},
        ReplyCase{"RepoSessionEndpointHostWithPath", REPO_SESSION, 200,
                  repo_session_with("https://s3.example.test", R"("s3.example.test/other")"),
                  "The storage endpoint host must be a host and port alone, with no path"},
        ReplyCase{"RepoSessionEndpointWithSpace", REPO_SESSION, 200,
                  repo_session_with("https://s3.example.test --disable-tls", "null"),
                  "The storage endpoint must not hold spaces or control characters"},
        ReplyCase{"AuthorizeMessage", AUTHORIZE, 403, R"({"error":"quota","message":"Over quota"})", "Over quota"},
        ReplyCase{"AuthorizeErrorAlone", AUTHORIZE, 403, R"({"error":"quota"})", "quota"},
        ReplyCase{"AuthorizeNotJson", AUTHORIZE, 403, "nope", "Restore authorization failed: 403 Forbidden \u2014 nope",
                  "text/plain"},
        ReplyCase{"AuthorizeRefusedIsStillARecord", AUTHORIZE, 200, R"({"authorized":false})", ""},
        ReplyCase{"AuthorizeWithoutDecision", AUTHORIZE, 200, "{}", "Failed to parse restore authorization"}),
    [](const auto& info) { return info.param.name; });

using RequestBodies = FakeServiceTest;

// The POST goes out with neither a body nor a content type, so an empty JSON object in its place
// would fail this test.
TEST_F(RequestBodies, RetentionCarriesNoBody) {
    const ApiClient api = signed_in_client();
    const Result<RetentionResult> result = api_enforce_retention(api);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const auto sent = fake.requests("POST", "/backup/enforce-retention");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "");
    EXPECT_FALSE(sent[0].header("content-type").has_value());
}

// The keys are deliberately out of alphabetical order, and the values mix an integer, a fraction
// and a null. Equal text after `dump` shows that order and number forms survive the parse.
TEST_F(RequestBodies, ManifestIsReturnedAsSent) {
    const ApiClient api = signed_in_client();
    fake.script_route("GET", "/backup/kopia-manifest", fake::RouteScript{.body = R"({"b":[1,2.5],"a":null})"});
    const Result<JsonValue> manifest = api_fetch_kopia_manifest(api);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->dump(), R"({"b":[1,2.5],"a":null})");
}

struct FolderCase {
    std::string folder;
    std::string query;

    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.query; }
};

class DeleteFolderQuery : public FakeServiceTest, public testing::WithParamInterface<FolderCase> {};

// The raw query checks the exact encoding, and the decoded value checks that the service gets the
// original folder back. Either alone could hide a mistake in the other.
TEST_P(DeleteFolderQuery, IsFormUrlencoded) {
    const ApiClient api = signed_in_client();
    fake.script_route("DELETE", "/backup/folders", fake::RouteScript{.status = 204});
    ASSERT_TRUE(api_delete_folder(api, GetParam().folder).has_value());
    const auto sent = fake.requests("DELETE", "/backup/folders");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].raw_query, GetParam().query);
    EXPECT_EQ(sent[0].query_value("path"), GetParam().folder);
    EXPECT_EQ(sent[0].body, "");
}

// Form encoding is stricter and looser than path encoding: a space becomes +, a slash %2F, and ~
// becomes %7E while * stays. In "Photos 2024/Family & Friends" the ampersand turns into %26,
// otherwise the value would end there. The é goes out as its two UTF-8 bytes, %C3%A9.
INSTANTIATE_TEST_SUITE_P(
    Folders, DeleteFolderQuery,
    testing::Values(FolderCase{"Photos 2024/Family & Friends", "path=Photos+2024%2FFamily+%26+Friends"},
                    FolderCase{"Caf\xC3\xA9~*", "path=Caf%C3%A9%7E*"}, FolderCase{"a#b?c=d", "path=a%23b%3Fc%3Dd"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(RequestBodies, ProfileIdCannotChangeTheTarget) {
    const ApiClient api = signed_in_client();
    // The wildcard lets both ids be answered by one script, including the one that holds slashes
    // once decoded.
    fake.script_route("DELETE", "/backup/profile-folders/*", fake::RouteScript{.status = 204});
    ASSERT_TRUE(api_detach_profile_folder(api, "7f3c1d2e-0a4b-4c5d-8e9f-0123456789ab").has_value());
    ASSERT_TRUE(api_detach_profile_folder(api, "../../account?x=1#y").has_value());
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].raw_target, "/backup/profile-folders/7f3c1d2e-0a4b-4c5d-8e9f-0123456789ab");
    // The slashes, ?, = and # are escaped, so the id stays one path segment and cannot start a
    // query or climb to /account. The dots need no escape, since without real slashes they do not
    // form a parent step. The decoded `path` on the next check shows the id arriving whole.
    EXPECT_EQ(sent[1].raw_target, "/backup/profile-folders/..%2F..%2Faccount%3Fx%3D1%23y");
    EXPECT_EQ(sent[1].path, "/backup/profile-folders/../../account?x=1#y");
}

TEST_F(RequestBodies, OrganizeSendsIdThenNameUnchanged) {
    const ApiClient api = signed_in_client();
    const std::string name = " Ann's \"Docs\" \xC3\xA9t\xC3\xA9 ";
    const Result<std::string> folder = api_organize_profile_folder(api, "p-1", name);
    ASSERT_TRUE(folder.has_value()) << folder.error().message();
    const auto sent = fake.requests("POST", "/backup/profile-folders");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "{\"profileId\":\"p-1\",\"profileName\":\" Ann's \\\"Docs\\\" \xC3\xA9t\xC3\xA9 \"}");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_FALSE(folder->empty());
}

// A folder with blanks around it is returned untouched; trimming it would make it name a different
// folder from the one the service gave.
TEST_F(RequestBodies, OrganizedFolderKeepsItsBlanks) {
    const ApiClient api = signed_in_client();
    fake.script_route("POST", "/backup/profile-folders", fake::RouteScript{.body = R"({"folder":" /Docs "})"});
    EXPECT_EQ(api_organize_profile_folder(api, "p-1", "Docs"), " /Docs ");
}

// First reads the fake's own answer, whose single workspace id is built from the account's service
// id, then scripts an empty list to show that no workspaces is a success and not an error.
TEST_F(RequestBodies, WorkspacesOfTheAccount) {
    const ApiClient api = signed_in_client();
    const Result<AccountWorkspacesResponse> listed = api_fetch_account_workspaces(api);
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    ASSERT_EQ(listed->workspaces.size(), 1u);
    EXPECT_EQ(listed->workspaces[0].id, "service:" + std::to_string(account.service_id));
    EXPECT_EQ(fake.requests("GET", "/account/workspaces")[0].body, "");

    fake.script_route("GET", "/account/workspaces", fake::RouteScript{.body = R"({"workspaces":[]})"});
    EXPECT_TRUE(api_fetch_account_workspaces(api)->workspaces.empty());
}

// The keys appear in alphabetical order whatever order they were set in, and "backup_success"
// yields the status "completed".
TEST_F(RequestBodies, NotificationBodyInKeyOrder) {
    const ApiClient api = signed_in_client();
    // Capture must start before the send, because the function returns nothing to check and stderr
    // is where a failed delivery would show.
    testing::internal::CaptureStderr();
    send_notification(api, "backup_success", "Quick backup", "Backed up 3 files.");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto sent = fake.requests("POST", "/notifications/send");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"details":"Backed up 3 files.","profileName":"Quick backup","status":"completed",)"
                            R"("type":"backup_success"})");
}

// A missing grant is sent as an explicit null and the key is not left out. The session that comes
// back has storage keys and no local path.
TEST_F(RequestBodies, RepoSessionWithoutGrant) {
    const ApiClient api = signed_in_client();
    const Result<RepoSession> session = api_request_repo_session(api, "backup", std::nullopt);
    ASSERT_TRUE(session.has_value()) << session.error().message();
    EXPECT_EQ(session->mode, "backup");
    EXPECT_FALSE(session->access_key_id.empty());
    EXPECT_FALSE(session->local_path.has_value());
    EXPECT_EQ(fake.requests("POST", "/repo/session")[0].body, R"({"grantId":null,"mode":"backup"})");
}

TEST_F(RequestBodies, RestoreAuthorizationThenItsSession) {
    const ApiClient api = signed_in_client();
    ASSERT_TRUE(fake.set_manifest(account.service_id, fake::Json::array({{{"id", "snap-1"}, {"size", 0}}})));
    // Zero bytes is a valid amount to authorize, and it is sent as the number 0. The second call
    // asks for 4096 so that the two bodies can be compared.
    const Result<RestoreAuthorization> first = api_authorize_restore(api, "snap-1", 0);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    ASSERT_TRUE(api_authorize_restore(api, "snap-1", 4096).has_value());
    EXPECT_TRUE(first->authorized);
    ASSERT_TRUE(first->grant_id.has_value());

    const auto sent = fake.requests("POST", "/restore/authorize");
    ASSERT_EQ(sent.size(), 2u);
    const auto one = JsonValue::parse(sent[0].body);
    const auto two = JsonValue::parse(sent[1].body);
    // The reservation id is new for each call, so the expected text borrows it from the body that
    // was sent. The comparison then still fixes the key order and the rest of the bytes, and the
    // checks that follow cover the id: a lowercase UUID, different in the two requests.
    EXPECT_EQ(sent[0].body, R"({"bytes":0,"reservationId":")" + one.at("reservationId").get<std::string>() +
                                R"(","snapshotId":"snap-1"})");
    EXPECT_TRUE(is_lowercase_uuid(one.at("reservationId").get<std::string>()));
    EXPECT_NE(one.at("reservationId"), two.at("reservationId"));
    EXPECT_EQ(two.at("bytes"), 4096);

    // The grant from the first authorization is handed on unchanged, and it must appear in the
    // session request together with the mode "restore".
    const Result<RepoSession> session = api_request_repo_session(api, "restore", first->grant_id);
    ASSERT_TRUE(session.has_value()) << session.error().message();
    EXPECT_EQ(fake.requests("POST", "/repo/session")[0].body,
              R"({"grantId":")" + *first->grant_id + R"(","mode":"restore"})");
}

struct StatusWordCase {
    std::string type;
    std::string status;

    friend void PrintTo(const StatusWordCase& c, std::ostream* os) { *os << c.type; }
};

class NotificationStatus : public testing::TestWithParam<StatusWordCase> {};

// Needs neither the fake nor a client: `notification_request` only builds the JSON, so the status
// word can be checked directly.
TEST_P(NotificationStatus, FailureAnywhereInTheType) {
    EXPECT_EQ(notification_request(GetParam().type, "n", "d").at("status"), GetParam().status);
}

// The search for "failure" is case-sensitive, so "backup_Failure" counts as completed, and so does
// an empty type. Anything without that word is reported as completed.
INSTANTIATE_TEST_SUITE_P(Types, NotificationStatus,
                         testing::Values(StatusWordCase{"backup_failure", "failed"},
                                         StatusWordCase{"restore_failure", "failed"},
                                         StatusWordCase{"restore_success", "completed"},
                                         StatusWordCase{"backup_Failure", "completed"},
                                         StatusWordCase{"", "completed"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

struct DeliveryCase {
    std::string name;
    int status;
    std::string body;
    // The whole of stderr, prefix and final newline included, or empty when the notification was
    // delivered.
    std::string logged;

    friend void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.name; }
};

class NotificationDelivery : public FakeServiceTest, public testing::WithParamInterface<DeliveryCase> {};

// `send_notification` has no result to test, so a failed delivery cannot stop the backup or
// restore that reports it; the log line is its one visible trace here.
TEST_P(NotificationDelivery, OutcomeGoesToStderrOnly) {
    const ApiClient api = signed_in_client();
    fake.script_route("POST", "/notifications/send",
                      fake::RouteScript{.status = GetParam().status, .body = GetParam().body});
    testing::internal::CaptureStderr();
    send_notification(api, "restore_failure", "Docs", "Restore failed.");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().logged);
}

// The line used when the service did not confirm delivery and gave no usable reason.
const std::string DEFAULT_REASON =
    "api: Hoardline notification was not delivered: notification destination rejected delivery\n";

// Only the boolean true counts as sent: the string "true" is logged as not delivered. A reason
// must be text, so the number 5 falls back to the default. In "quota\r\nreached" the carriage
// return and line feed each become a space, giving two spaces and keeping the log entry on one
// line. A refused request has a different prefix from a delivery that was turned down, and quotes
// the reply.
INSTANTIATE_TEST_SUITE_P(
    Replies, NotificationDelivery,
    testing::Values(DeliveryCase{"Sent", 200, R"({"sent":true})", ""},
                    DeliveryCase{"NotSentWithReason", 200, R"({"sent":false,"reason":"muted"})",
                                 "api: Hoardline notification was not delivered: muted\n"},
                    DeliveryCase{"ReasonKeptOnOneLine", 200, R"({"sent":false,"reason":"quota\r\nreached"})",
                                 "api: Hoardline notification was not delivered: quota  reached\n"},
                    DeliveryCase{"SentAsText", 200, R"({"sent":"true"})", DEFAULT_REASON},
                    DeliveryCase{"ReasonNotText", 200, R"({"sent":false,"reason":5})", DEFAULT_REASON},
                    DeliveryCase{"EmptyBody", 200, "", DEFAULT_REASON},
                    DeliveryCase{"HtmlBody", 200, "<html></html>", DEFAULT_REASON},
                    DeliveryCase{
                        "Refused", 401, R"({"error":"expired"})",
                        "api: Hoardline notification request failed: Notification API returned 401 Unauthorized: "
                        "{\"error\":\"expired\"}\n"}),
    [](const auto& info) { return info.param.name; });

// Being signed out is logged like any other failed request, and nothing reaches the service.
TEST_F(RequestBodies, NotificationWhileSignedOut) {
    testing::internal::CaptureStderr();
    send_notification(client(), "backup_success", "n", "d");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "api: Hoardline notification request failed: Not authenticated\n");
    EXPECT_TRUE(fake.requests().empty());
}

} // namespace
} // namespace hoardline
