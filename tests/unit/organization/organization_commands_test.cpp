/*
 * Runs the organization commands against a fake service and checks both what they send and what
 * they leave behind. Redeeming a setup token or connecting an assigned installation ends in a
 * stored credential record, and redeeming is also shown to move the session to the workspace's
 * token; inspecting and listing only report. Failures have to leave no record and release the
 * guard against concurrent account changes. The later status is worked out from that record
 * together with the current e-mail and master key, so changing the state alone changes the answer.
 */
#include "api/token_claims.hpp"
#include "db/app_metadata.hpp"
#include "operations/backup_operation_registry.hpp"
#include "organization/organization_commands.hpp"
#include "organization/organization_connection.hpp"
#include "support/testing/lock_watching_keyring.hpp"
#include "unit/organization/organization_fixture.hpp"

#include <nlohmann/json.hpp>

namespace hoardline::organization_test {
namespace {

using nlohmann::json;

class OrganizationCommands : public OrganizationTest {
protected:
    // Issues a token for the fixture's installation on each call, so a test can redeem without
    // caring about tokens issued before.
    std::string setup_token() { return *fake.issue_setup_token(installation_id); }
    // Reads the scope out of the access token now in the state, which shows whether the
    // workspace's token has replaced the one from sign-in.
    std::string token_scope() const { return *token_service_scope(*state->lock()->api_client.access_token()); }
};

TEST_F(OrganizationCommands, RedeemStoresTheCredentialNotesTheInstallationAndAdoptsTheWorkspaceToken) {
    // Taken before connecting, since the change of token must raise the generation by exactly one.
    const std::uint64_t generation = state->lock()->generation;
    // The blanks and the newline stand for a pasted token; the command has to accept it all the
    // same.
    auto connected = cmd_redeem_organization_installation(*state, *engine, "  " + setup_token() + "\n");
    ASSERT_TRUE(connected) << connected.error().full_text();
    // The service chooses the connection time, so connectedAt is compared with itself and only the
    // other fields are really checked.
    EXPECT_EQ(json::parse(connected->dump()), json({{"connected", true},
                                                    {"installationId", installation_id},
                                                    {"serverLabel", "build-host-1"},
                                                    {"connectedAt", (*connected)["connectedAt"]}}));
    EXPECT_FALSE(connected->contains("persistenceWarning"));

    const auto record = stored();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->account_email, EMAIL);
    EXPECT_EQ(record->installation_id, installation_id);
    EXPECT_EQ(record->workspace_id, scope(organization_service));
    EXPECT_FALSE(record->pending_backup);
    EXPECT_EQ(token_scope(), scope(organization_service));
    EXPECT_EQ(state->lock()->generation, generation + 1);
    EXPECT_EQ(*get_app_metadata(state->lock()->store, INSTALLATION_ID_METADATA_KEY), installation_id);

    // The request names this installation first.
    const auto requests = fake.requests("POST", "/organization/installations/redeem");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].body.starts_with(R"({"deviceId":"test-install","token":")")) << requests[0].body;

    auto status = cmd_get_organization_installation_status(*state, *engine);
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["connected"], true);
    // Locked vault: not connected, with no request; connected again once unlocked.
    const MasterKey key = *state->lock()->master_key;
    // Locking and changing the e-mail touch only the state. The record stays in the keyring, which
    // is why the status recovers as soon as the key is back.
    state->lock()->master_key.reset();
    EXPECT_EQ(cmd_get_organization_installation_status(*state, *engine)->dump(), R"({"connected":false})");
    state->lock()->master_key.emplace(key);
    EXPECT_EQ((*cmd_get_organization_installation_status(*state, *engine))["connected"], true);
    // Another account on this machine does not see it.
    state->lock()->email = "bob@example.com";
    EXPECT_EQ(cmd_get_organization_installation_status(*state, *engine)->dump(), R"({"connected":false})");
}

// The keyring may ask the user to unlock it and wait for as long as they take: connecting never calls it under the
// application state's lock.
TEST_F(OrganizationCommands, ConnectingCallsTheKeyringOutsideTheStateLock) {
    auto watching = std::make_shared<test_support::LockWatchingKeyring>();
    engine = build_engine(BackendSecrets{.keyring = watching});
    // The organization parts hold a keyring of their own, so they need the watching one too; with
    // only the engine rebuilt, their calls would go unseen.
    engine->organization = std::make_shared<OrganizationParts>(watching, std::make_shared<InlineRunner>(),
                                                               std::make_shared<ManualSleeper>(clock));
    // Has to come before the command, because the keyring can only tell whether the state is
    // locked once it knows which state to look at.
    watching->watch(*state);
    auto connected = cmd_redeem_organization_installation(*state, *engine, setup_token());
    ASSERT_TRUE(connected) << connected.error().full_text();
    EXPECT_TRUE(stored());
    // An empty list of calls under the lock would prove nothing if the keyring had not been called
    // at all.
    EXPECT_GT(watching->watched_calls(), 0);
    EXPECT_EQ(watching->calls_under_lock(), std::vector<std::string>{});
}

TEST_F(OrganizationCommands, ConnectUsesAnAssignedInstallationAndListingShowsThem) {
    auto listed = cmd_list_available_organization_installations(*state);
    ASSERT_TRUE(listed) << listed.error().full_text();
    ASSERT_EQ((*listed)["installations"].size(), 1u);
    EXPECT_EQ((*listed)["installations"][0]["id"], installation_id);
    auto connected = cmd_connect_organization_installation(*state, *engine, installation_id);
    ASSERT_TRUE(connected) << connected.error().full_text();
    EXPECT_EQ(stored()->installation_id, installation_id);
    const auto requests = fake.requests("POST", "/organization/installations/connect");
    ASSERT_EQ(requests.size(), 1u);
    // An assigned installation is named by its id alone; no setup token is involved.
    EXPECT_EQ(requests[0].body, R"({"deviceId":"test-install","installationId":")" + installation_id + R"("})");
}

TEST_F(OrganizationCommands, RefusedRepliesReadAsTheServiceCodeAndSentence) {
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    const std::string path = "/organization/installations/redeem";
    // The text is "code: sentence" when the body is a JSON object, with a default for whichever
    // part is missing or blank: {} gets both defaults, and a blank error keeps its message x. A
    // body that is not JSON gives the sentence and status without a code and is not quoted. The
    // last reply is a 200 that lacks accountToken, so it counts as unreadable.
    for (const Case& c :
         {Case{409, R"({"error":"setup_token_used","message":"Already used"})", "setup_token_used: Already used"},
          Case{400, "{}",
               "organization_enrollment_failed: Organization installation connection failed "
               "(400 Bad Request)"},
          Case{400, R"({"error":"  ","message":"x"})", "organization_enrollment_failed: x"},
          Case{502, "<html>bad</html>", "Organization installation connection failed (502 Bad Gateway)"},
          Case{200, R"({"installation":{"id":"i","serverLabel":"s","connectedAt":"c"},"deviceCredential":"d"})",
               "Failed to parse Organization installation connection response"}}) {
        fake.script_route("POST", path, fake::RouteScript{.status = c.status, .body = c.body});
        auto connected = cmd_redeem_organization_installation(*state, *engine, "token");
        ASSERT_FALSE(connected) << c.body;
        EXPECT_EQ(connected.error().message(), c.text);
        fake.clear_route_scripts();
    }
    EXPECT_FALSE(stored());
    // A reply whose account token names no workspace stores nothing either.
    fake.script_route("POST", path,
                      fake::RouteScript{.body = R"({"installation":{"id":"i","serverLabel":"s","connectedAt":"c"},)"
                                                R"("deviceCredential":"d","accountToken":"a.e30.s"})"});
    // This reply has the fields the previous one lacked, so it parses and fails one step later, at
    // the workspace. That check has to come before the save, or a useless record would remain.
    EXPECT_EQ(cmd_redeem_organization_installation(*state, *engine, "token").error().message(),
              ORGANIZATION_WITHOUT_WORKSPACE);
    EXPECT_FALSE(stored());
}

TEST_F(OrganizationCommands, ConnectingWaitsForAnotherAccountChangeAndNeedsAnUnlockedSession) {
    {
        // Sets the flag as another account change in progress would. The block gives the mutex
        // back before the command runs, since the command has to consult the same registry.
        std::lock_guard lock(engine->operations->mutex);
        engine->operations->account_changing = true;
    }
    EXPECT_EQ(cmd_redeem_organization_installation(*state, *engine, setup_token()).error().message(),
              "Wait for active operations or sign-out before changing accounts or workspaces");
    {
        std::lock_guard lock(engine->operations->mutex);
        engine->operations->account_changing = false;
    }
    // The flag is already cleared, so the refusals that follow can only come from the missing
    // master key.
    state->lock()->master_key.reset();
    EXPECT_EQ(cmd_redeem_organization_installation(*state, *engine, setup_token()).error().message(),
              SIGN_IN_TO_CONNECT_ORGANIZATION);
    EXPECT_EQ(cmd_inspect_organization_installation(*state, setup_token()).error().message(),
              SIGN_IN_TO_CONNECT_ORGANIZATION);
    EXPECT_EQ(cmd_list_available_organization_installations(*state).error().message(),
              SIGN_IN_TO_VIEW_ORGANIZATION_STORAGE);
    // Both refusals must come before the network is used; otherwise a setup token could be spent
    // by a session that cannot store the result.
    EXPECT_TRUE(fake.requests("POST", "/organization/installations/redeem").empty());
    EXPECT_TRUE(fake.requests("POST", "/organization/installations/inspect").empty());
    // The failed attempt gave the guard back: the next change is not refused on its account.
    state->lock()->master_key.emplace(std::array<std::uint8_t, MasterKey::SIZE>{});
    EXPECT_TRUE(cmd_redeem_organization_installation(*state, *engine, setup_token()));
}

TEST_F(OrganizationCommands, ReviewAndListingRepliesAreNormalised) {
    auto preview = cmd_inspect_organization_installation(*state, setup_token());
    ASSERT_TRUE(preview) << preview.error().full_text();
    // Compared as text to fix the order of the keys as well. The expiry is set by the fake, so it
    // is copied from the reply instead of being written out.
    EXPECT_EQ(preview->dump(), R"({"enrollment":{"organization":{"name":"Acme Corp"},"customer":{"displayName":)"
                               R"("Acme Customer"},"installation":{"serverLabel":"build-host-1","platform":"linux"},)"
                               R"("expiresAt":")" +
                                   (*preview)["enrollment"]["expiresAt"].get<std::string>() + R"("}})");
    // Reviewing a token must not redeem it, so that the user can still decline.
    EXPECT_TRUE(fake.requests("POST", "/organization/installations/redeem").empty());
    // The quota is 2^54 + 1, which a double cannot hold: a detour through floating point would
    // change the last digit. The unknown key extra must disappear from the listing.
    fake.script_route("GET", "/organization/installations/available",
                      fake::RouteScript{.body = R"({"installations":[{"id":"a","organizationName":"o","customerName":)"
                                                R"("c","serverLabel":"s","platform":"p","quotaBytes":)"
                                                R"(18014398509481985,"serviceReady":false,"extra":1}]})"});
    EXPECT_EQ(cmd_list_available_organization_installations(*state)->dump(),
              R"({"installations":[{"id":"a","organizationName":"o","customerName":"c","serverLabel":"s",)"
              R"("platform":"p","quotaBytes":18014398509481985,"serviceReady":false}]})");
    // The plain text "oops" is left out of the message, which gives only the status.
    fake.script_route("POST", "/organization/installations/inspect",
                      fake::RouteScript{.status = 500, .body = "oops", .content_type = "text/plain"});
    EXPECT_EQ(cmd_inspect_organization_installation(*state, "t").error().message(),
              "Organization installation review failed (500 Internal Server Error)");
}

} // namespace
} // namespace hoardline::organization_test
