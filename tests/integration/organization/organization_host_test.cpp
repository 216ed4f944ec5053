/*
 * Runs a host through its commands and checks both what it answers and what the fake service
 * received. The fixture starts the service, seeds a second workspace with an installation, and
 * only then signs the host in, so a test starts with both workspaces in place. Commands go through
 * invoke_ok or invoke_error, and advance moves the host's clock, on which the heartbeats run. The
 * steps within a test build on each other: request counts, the stored credential and the current
 * workspace carry over, so moving a step changes what later checks see.
 */
#include "fake_service/fake_service.hpp"
#include "support/testhost/host_client.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/secret_tool.hpp"
#include "support/testing/signed_in_host.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace hoardline {
namespace {

namespace fs = std::filesystem;
using Json = test_support::HostJson;

constexpr const char* EMAIL = "org@example.com";
constexpr const char* PASSWORD = "enrolled and well";
// The hand clock starts here and is moved by relative amounts; no check names this date.
constexpr const char* START = "2026-06-01T08:00:00+00:00";

// What the keyring holds under the installation's name; empty when nothing.
std::string keyring_item() {
    // The lookup uses a separate tool, so it shows what the keyring really holds and not what the
    // host reports.
    return test_support::secret_tool_lookup(HOARDLINE_SECRET_TOOL, "Hoardline Vault", "organization-installation");
}

// Reads the bytes unchanged, so the database can be searched like a log. A file that can't be
// opened reads as an empty string, which makes a comparison with expected text fail rather than
// throw.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The host on its hand clock with the session's keyring, signed in against the fake service in this process;
// the account has its personal workspace and an organization's one with an installation assigned to it.
class OrganizationThroughHost : public test_support::SignedInHostTest {
protected:
    OrganizationThroughHost() : SignedInHostTest(EMAIL, PASSWORD) {}

    void SetUp() override {
        // A fatal assertion inside a helper only leaves that helper; the wrapper makes it end
        // SetUp too, before fake_ is used below.
        ASSERT_NO_FATAL_FAILURE(start_service(standin_buckets()));
        // The workspace belongs to the same e-mail the host signs in with, and the installation
        // below is assigned to it by its service id.
        auto added = fake_->add_workspace(EMAIL, fake::WorkspaceSeed{.label = "Acme", .organization_id = "org-1"});
        ASSERT_TRUE(added);
        organization_service_ = *added;
        auto installation = fake_->add_organization_installation(
            fake::OrganizationInstallationSeed{.email = EMAIL, .service_id = organization_service_});
        ASSERT_TRUE(installation);
        installation_ = *installation;
        // Signing in comes last, so the account already has both workspaces when the host first
        // asks for them.
        ASSERT_NO_FATAL_FAILURE(start_signed_in({.time_zone = "UTC", .keyring = "system", .manual_clock = START}));
        ASSERT_EQ(signed_in_.login["vaultState"], "recovery_key_ack_required") << signed_in_.login;
    }

    // An outcome has two layers: the outer one fails when the call itself did not work, the inner
    // one holds the command's value or its error text. Only a call that worked and was refused
    // yields text; both other cases record a failure and return an empty string.
    std::string invoke_error(std::string_view command, const Json& args) const {
        auto outcome = test_support::invoke_command(*host_, command, args);
        // The streamed text is evaluated only when the check fails, so error() is not called on an
        // outcome that holds a value.
        EXPECT_TRUE(outcome) << outcome.error().full_text();
        EXPECT_TRUE(outcome && !outcome->has_value()) << command << " succeeded";
        return outcome && !outcome->has_value() ? outcome->error() : "";
    }

    // Moves the host's clock; answers once a heartbeat cycle that came due has ended.
    void advance(std::int64_t seconds) const {
        httplib::Client client(host_->host(), host_->port());
        // The answer waits for the heartbeat cycle, so the limit is generous. These are real
        // seconds, unrelated to the seconds the host's clock is moved by.
        client.set_read_timeout(std::chrono::seconds(300));
        auto answer = client.Post("/clock", {{"x-test-token", host_->token()}}, Json{{"advance_s", seconds}}.dump(),
                                  "application/json");
        // The result is false when no response arrived, so status and body are read only after
        // that test.
        EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    }

    // Keeps the order of the listing, so comparisons with a vector are order-sensitive. A failed
    // listing is recorded and gives an empty vector.
    std::vector<std::string> profile_names() const {
        auto listed = invoke_ok("cmd_list_profiles");
        EXPECT_TRUE(listed) << listed.error().full_text();
        std::vector<std::string> names;
        for (const Json& profile : listed.value_or(Json::array())) {
            names.push_back(profile["name"]);
        }
        return names;
    }

    // A failed listing counts as 0 but is also recorded as a failure, so it cannot pass for an
    // empty workspace.
    std::size_t backup_count() const {
        auto listed = invoke_ok("cmd_list_backups");
        EXPECT_TRUE(listed) << listed.error().full_text();
        return listed ? (*listed)["backups"].size() : 0;
    }

    // Creates the folder on disk as a side effect. Calling it again with the same name rewrites
    // the same content, and the name inside the text lets a restored file be traced to its source.
    fs::path source(const std::string& name) const {
        const fs::path root = folder_.path() / "sources" / name;
        fs::create_directories(root);
        std::ofstream(root / "a.txt", std::ios::binary) << "alpha of " << name;
        return root;
    }

    // The assertion is fatal only to this helper: a caller goes on after a failed creation unless
    // it checks for that itself.
    void create_profile(const std::string& name) const {
        auto made = invoke_ok("cmd_create_profile", {{"name", name},
                                                     {"sourcePath", source(name).string()},
                                                     {"schedule", nullptr},
                                                     {"retention", 0},
                                                     {"folder", nullptr},
                                                     {"vaultId", nullptr}});
        ASSERT_TRUE(made) << made.error().full_text();
    }

    // Returns the id of the first workspace marked current, or an empty string when none is marked
    // or the listing failed.
    std::string current_workspace() const {
        auto listed = invoke_ok("cmd_list_account_workspaces");
        EXPECT_TRUE(listed) << listed.error().full_text();
        // The fallback has the shape of a real answer, so after a failed listing the loop simply
        // runs zero times.
        const Json answer = listed.value_or(Json{{"workspaces", Json::array()}});
        for (const Json& workspace : answer["workspaces"]) {
            if (workspace["current"] == true) {
                return workspace["id"];
            }
        }
        return "";
    }

    // Builds the workspace id that the commands take and return: service id 7 becomes "service:7".
    std::string scope(std::uint64_t service_id) const { return "service:" + std::to_string(service_id); }

    std::uint64_t organization_service_ = 0;
    // The id given by the fake service; tokens are issued and the credential is revoked under it,
    // and the host must report the same one.
    std::string installation_;
};

TEST_F(OrganizationThroughHost, WorkspacesAndTheOrganizationInstallationRoad) {
    // Each workspace lists its own profiles and backups.
    const std::string personal = scope(account_.service_id);
    const std::string organization = scope(organization_service_);
    EXPECT_EQ(current_workspace(), personal);
    create_profile("Home");
    auto backed_up = invoke_ok("cmd_backup_folder", {{"path", source("Letters").string()}, {"folder", "/Mail"}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();
    EXPECT_EQ(backup_count(), 1u);
    // The blanks around the id are deliberate: the host has to trim them, and the answer carries
    // the bare id.
    auto switched = invoke_ok("cmd_switch_account_workspace", {{"workspaceId", "  " + organization + " "}});
    ASSERT_TRUE(switched) << switched.error().full_text();
    EXPECT_EQ((*switched)["id"], organization);
    EXPECT_EQ((*switched)["current"], true);
    EXPECT_EQ(current_workspace(), organization);
    EXPECT_TRUE(profile_names().empty());
    EXPECT_EQ(backup_count(), 0u);
    create_profile("Work");
    // Going back to the personal workspace matters for the next part: only from here can redeeming
    // be seen to move the session.
    ASSERT_TRUE(invoke_ok("cmd_switch_account_workspace", {{"workspaceId", personal}}));
    EXPECT_EQ(profile_names(), std::vector<std::string>{"Home"});
    EXPECT_EQ(backup_count(), 1u);

    // Reviewing a setup token changes nothing; redeeming it connects, and the session moves to the organization.
    auto token = fake_->issue_setup_token(installation_);
    ASSERT_TRUE(token);
    auto preview = invoke_ok("cmd_inspect_organization_installation", {{"token", *token}});
    ASSERT_TRUE(preview) << preview.error().full_text();
    EXPECT_EQ((*preview)["enrollment"]["installation"]["serverLabel"], "build-host-1");
    EXPECT_EQ(*invoke_ok("cmd_get_organization_installation_status"), (Json{{"connected", false}}));
    EXPECT_EQ(keyring_item(), "");
    auto connected = invoke_ok("cmd_redeem_organization_installation", {{"token", *token}});
    ASSERT_TRUE(connected) << connected.error().full_text();
    // connectedAt is copied from the answer because its value is not predicted here; the other
    // fields are pinned, and an additional one would fail the comparison.
    EXPECT_EQ(connected->dump(), Json({{"connected", true},
                                       {"installationId", installation_},
                                       {"serverLabel", "build-host-1"},
                                       {"connectedAt", (*connected)["connectedAt"]}})
                                     .dump());
    // The credential read here is the reference for the heartbeat check and for the searches of
    // the files below.
    const Json stored = Json::parse(keyring_item());
    const std::string credential = stored["deviceCredential"];
    EXPECT_FALSE(credential.empty());
    EXPECT_EQ(stored["workspaceId"], organization);
    EXPECT_EQ(stored["accountEmail"], EMAIL);
    EXPECT_EQ(current_workspace(), organization);
    EXPECT_EQ(profile_names(), std::vector<std::string>{"Work"});
    auto status = invoke_ok("cmd_get_organization_installation_status");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["connected"], true);
    EXPECT_EQ((*status)["installationId"], installation_);
    EXPECT_EQ(invoke_error("cmd_redeem_organization_installation", {{"token", *token}}),
              "setup_token_used: This setup token was already used");

    // Nothing before 30 s; then the heartbeat reports with the device credential and is acknowledged.
    advance(29);
    EXPECT_TRUE(fake_->heartbeats().empty());
    // 29 + 1 = 30 seconds: this step reaches the limit the previous one stopped just short of.
    advance(1);
    ASSERT_EQ(fake_->heartbeats().size(), 1u);
    EXPECT_EQ(fake_->heartbeats()[0].device_credential, credential);
    // The backup is null although one was made earlier: that one ran in the personal workspace
    // before the installation was connected.
    EXPECT_EQ(fake_->heartbeats()[0].body.dump(), R"({"backup":null})");

    // A finished backup's outcome reaches the organization at once and is acknowledged.
    auto work = invoke_ok("cmd_backup_folder", {{"path", source("Reports").string()}, {"folder", "/Reports"}});
    ASSERT_TRUE(work) << work.error().full_text();
    // The clock has not moved since the first heartbeat, so the second one comes from the backup
    // and not from the cycle. It arrives on its own time, hence the polling.
    ASSERT_TRUE(test_support::eventually([&] { return fake_->heartbeats().size() == 2; }));
    const Json health = fake_->heartbeats()[1].body["backup"];
    EXPECT_EQ(health["status"], "succeeded");
    // On success the key must be absent altogether; a null value would fail too.
    EXPECT_FALSE(health.contains("errorCode"));
    bool job_reported = false;
    // Looks through all job reports for the one whose job id equals the heartbeat's event id,
    // which ties both messages to the same backup.
    for (const auto& report : fake_->job_reports()) {
        job_reported = job_reported || report.body["jobId"] == health["eventId"];
    }
    EXPECT_TRUE(job_reported) << health;
    // The outcome stays in the keyring item until it is acknowledged, so this is polled. A missing
    // key counts as null too, because indexing a mutable JSON object creates it.
    EXPECT_TRUE(test_support::eventually([] { return Json::parse(keyring_item())["pendingBackup"].is_null(); }));

    // The credential is in the keyring only.
    EXPECT_EQ(file_text(folder_.path() / "data" / "hoardline.db").find(credential), std::string::npos);
    EXPECT_EQ(file_text(folder_.path() / "stderr.log").find(credential), std::string::npos);
    EXPECT_EQ(file_text(folder_.path() / "stdout.log").find(credential), std::string::npos);

    // Revoked at the service: the next cycle's refusal removes it, and the status says so.
    ASSERT_TRUE(fake_->revoke_device_credential(installation_));
    // advance returns once the due cycle has ended, so the keyring can be read at once without
    // polling.
    advance(300);
    EXPECT_EQ(keyring_item(), "");
    EXPECT_EQ(*invoke_ok("cmd_get_organization_installation_status"), (Json{{"connected", false}}));
    // Counts the requests after the refusal; the count must stand still over another 300 seconds,
    // since no credential is left to report with.
    const std::size_t refused = fake_->requests("POST", "/organization/installations/heartbeat").size();
    advance(300);
    EXPECT_EQ(fake_->requests("POST", "/organization/installations/heartbeat").size(), refused);
}

TEST_F(OrganizationThroughHost, SettingsAndTheTestNotification) {
    auto first = invoke_ok("cmd_get_settings");
    ASSERT_TRUE(first) << first.error().full_text();
    EXPECT_EQ((*first)["discordWebhookConfigured"], false);
    // Having no destination is not an error: the command succeeds and answers sent false with a
    // reason.
    auto untested = invoke_ok("cmd_test_notification");
    ASSERT_TRUE(untested) << untested.error().full_text();
    EXPECT_EQ(*untested,
              Json::parse(R"({"reason":"No notification destination is configured","results":[],"sent":false})"));

    // Only two of the five switches are given. The other three must appear as true, both in the
    // settings read back and in the request sent.
    const Json saved = {{"discordWebhookUrl", "https://discord.example/api/webhooks/1/secret"},
                        {"notificationPrefs", {{"backupSuccess", false}, {"restoreFailure", false}}}};
    auto stored = invoke_ok("cmd_save_settings", {{"settings", saved}});
    ASSERT_TRUE(stored) << stored.error().full_text();
    EXPECT_TRUE(stored->is_null());
    auto read = invoke_ok("cmd_get_settings");
    ASSERT_TRUE(read) << read.error().full_text();
    EXPECT_EQ(read->dump(), R"({"discordWebhookUrl":null,"clearDiscordWebhook":false,"discordWebhookConfigured":true,)"
                            R"("notificationPrefs":{"backupSuccess":false,"backupFailure":true,"restoreSuccess":true,)"
                            R"("restoreFailure":false,"backupScheduled":true}})");
    const auto put = fake_->requests("PUT", "/account/settings");
    ASSERT_EQ(put.size(), 1u);
    // The request carries the URL with discordWebhookConfigured false; the settings read back are
    // the reverse, with a null URL and the flag true.
    EXPECT_EQ(put[0].body, R"({"discordWebhookUrl":"https://discord.example/api/webhooks/1/secret",)"
                           R"("clearDiscordWebhook":false,"discordWebhookConfigured":false,)"
                           R"("notificationPrefs":{"backupSuccess":false,"backupFailure":true,"restoreSuccess":true,)"
                           R"("restoreFailure":false,"backupScheduled":true}})");

    // This refusal comes from the service, so the request does go out and is counted below. The
    // host puts its own prefix before the service's answer.
    EXPECT_EQ(
        invoke_error("cmd_save_settings",
                     {{"settings",
                       {{"discordWebhookUrl", "http://discord.example/hook"}, {"notificationPrefs", Json::object()}}}}),
        R"(Save settings failed: {"error":"invalid_webhook","message":"The Discord webhook URL must start with https://"})");
    // A record without its switches is refused before anything is sent.
    const std::string refused = invoke_error("cmd_save_settings", {{"settings", {{"discordWebhookUrl", nullptr}}}});
    EXPECT_NE(refused.find("cmd_save_settings"), std::string::npos) << refused;
    EXPECT_NE(refused.find("settings"), std::string::npos) << refused;
    // One accepted save plus the one refused for http make 2; the record without switches adds
    // none.
    EXPECT_EQ(fake_->requests("PUT", "/account/settings").size(), 2u);

    auto tested = invoke_ok("cmd_test_notification");
    ASSERT_TRUE(tested) << tested.error().full_text();
    EXPECT_EQ(*tested, Json::parse(R"({"results":[{"channel":"discord","error":null,"success":true}],"sent":true})"));
    const auto notices = fake_->notifications();
    // Must be fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().body.dump(),
              R"({"details":"This is a test notification from Hoardline Vault.","profileName":"Test",)"
              R"("status":"test","type":"test"})");
}

// A hostile or broken service answering with texts of tens of kilobytes to a megabyte, in the shapes that overran
// a backtracking matcher's stack: a quoted value after a secret's name, one unbroken word, a long hex string.
class HostileServiceTexts : public OrganizationThroughHost, public testing::WithParamInterface<std::size_t> {
protected:
    void connect_installation() {
        auto token = fake_->issue_setup_token(installation_);
        ASSERT_TRUE(token);
        auto connected = invoke_ok("cmd_redeem_organization_installation", {{"token", *token}});
        ASSERT_TRUE(connected) << connected.error().full_text();
    }
};

TEST_P(HostileServiceTexts, LeaveTheProgramRunningAndTheLogBounded) {
    const std::size_t size = GetParam();
    connect_installation();
    fake_->script_route("POST", "/organization/installations/heartbeat",
                        {.status = 500, .body = std::string(size, 'w'), .content_type = "text/plain"});
    // 30 seconds make the first heartbeat due, and it meets the scripted 500. Without the
    // connected installation no heartbeat would be sent.
    advance(30);
    ASSERT_FALSE(fake_->requests("POST", "/organization/installations/heartbeat").empty());

    // The catalogue's refusal ends the backup with a bounded message.
    fake_->script_route("GET", "/backup/kopia-manifest",
                        {.status = 503,
                         .body = R"({"error":"unavailable","detail":")" + std::string(size, 'e') + R"("})",
                         .nth_call = 1});
    const fs::path letters = source("Letters");
    // Meets the 503 scripted for the first manifest request only, so the same backup goes through
    // further down.
    const std::string refused = invoke_error("cmd_backup_folder", {{"path", letters.string()}, {"folder", "/Mail"}});
    EXPECT_FALSE(refused.empty());
    // Even the smaller body has 49152 bytes, so a message that quoted it whole would exceed 8192
    // at both sizes.
    EXPECT_LT(refused.size(), 8192u) << refused.substr(0, 200);

    // Once the JSON is parsed, the reason reads apiKey: followed by a quoted run of k, the shape
    // of a secret's name with its value.
    fake_->script_route("POST", "/notifications/send",
                        {.body = R"({"sent":false,"reason":"apiKey: \")" + std::string(size, 'k') + R"(\""})"});
    auto backed_up = invoke_ok("cmd_backup_folder", {{"path", letters.string()}, {"folder", "/Mail"}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();
    ASSERT_TRUE(test_support::eventually([&] { return !fake_->requests("POST", "/notifications/send").empty(); }));
    advance(300);

    auto listed = invoke_ok("cmd_list_backups");
    ASSERT_TRUE(listed) << listed.error().full_text();
    // Exactly one entry: the refused backup must not have left one behind.
    ASSERT_EQ((*listed)["backups"].size(), 1u) << *listed;
    const Json entry = (*listed)["backups"][0];
    const fs::path destination = folder_.path() / "restored";
    fs::create_directories(destination);
    auto restored = invoke_ok("cmd_restore_backup",
                              {{"key", entry["key"]}, {"filename", entry["filename"]}, {"destination", destination}});
    ASSERT_TRUE(restored) << restored.error().full_text();
    EXPECT_EQ(file_text(destination / "Letters" / "a.txt"), "alpha of Letters");

    ASSERT_TRUE(invoke_ok("cmd_get_organization_installation_status")) << "the program is still running";
    std::ifstream log(folder_.path() / "stderr.log");
    bool capped = false;
    for (std::string line; std::getline(log, line);) {
        // The limit lies below the smaller body's 49152 bytes, so a line that repeats a body uncut
        // fails at either size.
        EXPECT_LT(line.size(), 20000u) << line.substr(0, 200);
        capped = capped || line.find("more bytes cut") != std::string::npos;
    }
    // At least one line must have been cut; otherwise the bound above could hold merely because
    // the long texts were not logged.
    EXPECT_TRUE(capped) << "no log line says it was cut";
}

// The names become part of the test names and must be unique. Every size other than 48 KB is named
// Of1MB, so a third size needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Sizes, HostileServiceTexts, testing::Values(48 * 1024, 1024 * 1024),
                         [](const auto& info) { return info.param == 48 * 1024 ? "Of48KB" : "Of1MB"; });

} // namespace
} // namespace hoardline
