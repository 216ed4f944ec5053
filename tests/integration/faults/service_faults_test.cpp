// The service failing at each request of a catalogue edit, a repository session, a restore grant and a sign-in
// renewal: answering 5xx, cutting the connection after the request was applied, or not answering in time.
#include "backup/backup_commands.hpp"
#include "backup/snapshot_backup.hpp"
#include "catalogue/folder_commands.hpp"
#include "integration/faults/fault_fixture.hpp"
#include "kopia/session_caches.hpp"
#include "maintenance/deletion_commands.hpp"
#include "restore/restore_commands.hpp"

namespace hoardline::faults_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

enum class Flow { Backup, Restore, Move, Delete };
// A cut reply has its status line and head but not its body: an upload whose answer needs no body has been told
// what it needs, every other request fails on the missing body.
enum class Fault { Unavailable, CutAfterApplied, TimedOut };

struct ServiceCase {
    const char* name;
    Flow flow;
    const char* method;
    const char* path;
    Fault fault;
    std::optional<std::size_t> nth_call; // none: every call of the route fails
    bool succeeds;                       // the flow gets past the fault (a retry)
    bool recovers = true;                // the same flow works once the service is well again
    friend void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }
};

// How long the client waits for a reply here; a timed-out route holds its reply far longer.
constexpr auto CLIENT_LIMIT = 2s;

class ServiceFails : public FaultTest, public ::testing::WithParamInterface<ServiceCase> {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        back_up_first();
        auto folder = cmd_create_folder(*app_.state, "Elsewhere", std::nullopt);
        ASSERT_TRUE(folder) << folder.error().message();
        use_client_expiring_soon();
        // Each flow asks for its own repository session, as after the cached one expired.
        clear_session_caches(*app_.engine->session_caches);
        fake_->clear_requests();
    }

    // A client that gives up on a reply after CLIENT_LIMIT, holding an access token that is renewed before its
    // next use.
    void use_client_expiring_soon() {
        ApiTimeouts limits = test_support::patient_timeouts();
        limits.request = CLIENT_LIMIT;
        limits.renewal = CLIENT_LIMIT;
        auto made = api_client_new(
            ApiClientOptions{.base_url = fake_->base_url(), .installation_id = "install-7", .timeouts = limits});
        ASSERT_TRUE(made) << made.error().message();
        auto tokens = fake_->issue_tokens("ann@example.com", 60s);
        ASSERT_TRUE(tokens.has_value());
        set_access_token(*made, tokens->token);
        set_refresh_token(*made, tokens->refresh_token);
        app_.state->lock()->api_client = std::move(*made);
    }

    static fake::RouteScript script_of(const ServiceCase& c) {
        fake::RouteScript script{.nth_call = c.nth_call};
        switch (c.fault) {
        case Fault::Unavailable:
            script.status = 503;
            script.body = R"({"error":"unavailable","message":"Service temporarily unavailable"})";
            break;
        case Fault::CutAfterApplied:
            script.cut = true;
            break;
        case Fault::TimedOut:
            script.status = 503;
            script.delay = 60s;
            break;
        }
        return script;
    }

    Result<JsonValue> run(Flow flow) {
        switch (flow) {
        case Flow::Backup:
            return cmd_backup_folder(app_, source_.string(), std::string("/"));
        case Flow::Restore:
            return cmd_restore_backup(app_, first_, source_.string(), destination_.string());
        case Flow::Move:
            return cmd_move_backup(*app_.state, *app_.engine->manifest_lock, first_, "/Elsewhere");
        case Flow::Delete:
            return cmd_delete_backup(app_, first_);
        }
        return fail("unknown flow");
    }
};

TEST_P(ServiceFails, NothingIsLostOrLeftAndTheUserIsTold) {
    const ServiceCase& c = GetParam();
    fake_->script_route(c.method, c.path, script_of(c));
    auto outcome = run(c.flow);
    ASSERT_FALSE(fake_->requests(c.method, c.path).empty()) << "the flow never reached the failing request";

    if (c.succeeds) {
        EXPECT_TRUE(outcome) << outcome.error().full_text();
    } else {
        ASSERT_FALSE(outcome) << "a failed request was reported as success";
        EXPECT_FALSE(outcome.error().message().empty());
    }
    if (c.flow == Flow::Delete && !outcome) {
        // Kopia deleted the snapshot before the catalogue could follow: the text says so, and deleting again
        // completes it.
        EXPECT_TRUE(outcome.error().message().starts_with("Snapshot was deleted")) << outcome.error().message();
    } else if (c.flow == Flow::Backup && !outcome) {
        // A rollback removes the catalogue entry first: with the catalogue out of reach, the run's snapshot stays
        // (never an entry for nothing), and the next backup's clean-up below removes it.
        const auto listed = catalogue_snapshots();
        const auto stored = repository_snapshots();
        EXPECT_TRUE(std::ranges::includes(stored, listed)) << "a catalogue entry without its snapshot";
    } else {
        expect_catalogue_matches_repository();
    }
    expect_no_restore_leftovers(destination_);
    if (!(c.flow == Flow::Restore && outcome)) {
        EXPECT_TRUE(fs::is_empty(destination_)) << "a half-restored target was left";
    }
    expect_store_intact();
    if (!outcome && std::string_view(c.path) == "/auth/refresh") {
        // Without a session nothing else reaches the service: the command's text is what the user reads.
        const std::string& text = outcome.error().message();
        EXPECT_TRUE(text.starts_with("Could not renew session") || text.starts_with("Session renewal failed")) << text;
    } else if (!outcome && c.flow != Flow::Move && c.flow != Flow::Delete) {
        const bool backup = c.flow == Flow::Backup;
        auto progress = stages(backup ? "backup-progress" : "restore-progress");
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), "error");
        ASSERT_FALSE(notification_types().empty());
        EXPECT_EQ(notification_types().back(), backup ? "backup_failure" : "restore_failure");
    }

    fake_->clear_route_scripts();
    fs::remove_all(destination_);
    fs::create_directories(destination_);
    auto again = run(c.flow);
    EXPECT_EQ(again.has_value(), c.recovers) << (again ? std::string("succeeded") : again.error().full_text());
    expect_catalogue_matches_repository();
}

constexpr const char* MANIFEST = "/backup/kopia-manifest";

// The usual name generator: the case's own name.
std::string case_name(const ::testing::TestParamInfo<ServiceCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    CatalogueEdit, ServiceFails,
    ::testing::Values(
        ServiceCase{"BackupFetch503", Flow::Backup, "GET", MANIFEST, Fault::Unavailable, {}, false},
        ServiceCase{"BackupFetchCut", Flow::Backup, "GET", MANIFEST, Fault::CutAfterApplied, {}, false},
        ServiceCase{"BackupFetchTimedOut", Flow::Backup, "GET", MANIFEST, Fault::TimedOut, 1, false},
        ServiceCase{"BackupUpload503", Flow::Backup, "POST", MANIFEST, Fault::Unavailable, {}, false},
        ServiceCase{"BackupUploadCutAfterApplied", Flow::Backup, "POST", MANIFEST, Fault::CutAfterApplied, {}, true},
        ServiceCase{"BackupUploadTimedOut", Flow::Backup, "POST", MANIFEST, Fault::TimedOut, 1, true},
        ServiceCase{"BackupUploadOnce503", Flow::Backup, "POST", MANIFEST, Fault::Unavailable, 1, true},
        ServiceCase{"BackupUploadOnceCut", Flow::Backup, "POST", MANIFEST, Fault::CutAfterApplied, 1, true},
        ServiceCase{"Move503", Flow::Move, "POST", "/backup/move", Fault::Unavailable, {}, false},
        ServiceCase{"MoveCutAfterApplied", Flow::Move, "POST", "/backup/move", Fault::CutAfterApplied, {}, false},
        ServiceCase{"MoveTimedOut", Flow::Move, "POST", "/backup/move", Fault::TimedOut, 1, false},
        ServiceCase{"DeleteSyncFetch503", Flow::Delete, "GET", MANIFEST, Fault::Unavailable, {}, false},
        ServiceCase{"DeleteSyncUploadCut", Flow::Delete, "POST", MANIFEST, Fault::CutAfterApplied, {}, true},
        ServiceCase{"DeleteSyncUploadTimedOut", Flow::Delete, "POST", MANIFEST, Fault::TimedOut, 1, true}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    RepositorySession, ServiceFails,
    ::testing::Values(
        ServiceCase{"Backup503", Flow::Backup, "POST", "/repo/session", Fault::Unavailable, {}, false},
        ServiceCase{"BackupCutAfterIssued", Flow::Backup, "POST", "/repo/session", Fault::CutAfterApplied, {}, false},
        ServiceCase{"BackupTimedOut", Flow::Backup, "POST", "/repo/session", Fault::TimedOut, 1, false},
        ServiceCase{"Restore503", Flow::Restore, "POST", "/repo/session", Fault::Unavailable, {}, false},
        ServiceCase{"RestoreCutAfterIssued", Flow::Restore, "POST", "/repo/session", Fault::CutAfterApplied, {}, false},
        ServiceCase{"RestoreTimedOut", Flow::Restore, "POST", "/repo/session", Fault::TimedOut, 1, false}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    RestoreGrant, ServiceFails,
    ::testing::Values(
        ServiceCase{"Grant503", Flow::Restore, "POST", "/restore/authorize", Fault::Unavailable, {}, false},
        ServiceCase{
            "GrantCutAfterIssued", Flow::Restore, "POST", "/restore/authorize", Fault::CutAfterApplied, {}, false},
        ServiceCase{"GrantTimedOut", Flow::Restore, "POST", "/restore/authorize", Fault::TimedOut, 1, false}),
    case_name);

// The refresh token works once: when the service renewed but its answer was lost, the session cannot be renewed
// again and the user must sign in anew, which the next run says instead of going on.
INSTANTIATE_TEST_SUITE_P(
    SignInRenewal, ServiceFails,
    ::testing::Values(
        ServiceCase{"Backup503", Flow::Backup, "POST", "/auth/refresh", Fault::Unavailable, {}, false},
        ServiceCase{
            "BackupCutAfterRenewed", Flow::Backup, "POST", "/auth/refresh", Fault::CutAfterApplied, {}, false, false},
        ServiceCase{"BackupTimedOut", Flow::Backup, "POST", "/auth/refresh", Fault::TimedOut, 1, true},
        ServiceCase{"Restore503", Flow::Restore, "POST", "/auth/refresh", Fault::Unavailable, {}, false},
        ServiceCase{"Move503", Flow::Move, "POST", "/auth/refresh", Fault::Unavailable, {}, false}),
    case_name);

// A session whose storage hides another host behind a user name that looks like this computer: Kopia would
// reach the host after the "@" over plain http.
struct HostileSession {
    const char* name;
    const char* endpoint;
    json endpoint_host;
    friend void PrintTo(const HostileSession& c, std::ostream* os) { *os << c.name; }
};

class HostileSessions : public FaultTest, public ::testing::WithParamInterface<HostileSession> {};

TEST_P(HostileSessions, AreRefusedBeforeAnyKopiaRun) {
    const HostileSession& c = GetParam();
    const json session = {{"mode", "backup"},       {"bucket", "b"},          {"prefix", "vault/"},
                          {"endpoint", c.endpoint}, {"region", "auto"},       {"endpointHost", c.endpoint_host},
                          {"accessKeyId", "AKID"},  {"secretAccessKey", "s"}, {"expiresIn", 3600}};
    fake_->script_route("POST", "/repo/session", {.status = 200, .body = session.dump()});
    auto outcome = cmd_backup_folder(app_, source_folder().string(), std::string("/"));
    ASSERT_FALSE(outcome) << "a session to another host was used";
    EXPECT_NE(outcome.error().full_text().find("must not carry credentials"), std::string::npos)
        << outcome.error().full_text();
    for (const auto& record : test_support::invocation_log_records(temp_.path() / "kopia.log")) {
        EXPECT_EQ(record.dump().find("example.invalid"), std::string::npos) << record.dump();
    }
    EXPECT_TRUE(catalogue_snapshots().empty());
}

INSTANTIATE_TEST_SUITE_P(
    UserInfo, HostileSessions,
    ::testing::Values(HostileSession{"InTheEndpoint", "http://127.0.0.1:1@example.invalid", nullptr},
                      HostileSession{"InTheEndpointHost", "http://127.0.0.1:1", "127.0.0.1:1@example.invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline::faults_test
