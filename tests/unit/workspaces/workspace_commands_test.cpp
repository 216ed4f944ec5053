/*
 * Checks the commands that list and switch an account's workspaces, against a fake service.
 * Listing also moves backup profiles stored under the bare email to the personal workspace.
 * Switching installs another access token and raises the session's generation, the counter by
 * which a switch notices that the session changed while it waited. The tests call a command and
 * then read the store, the token, the generation or the requests the service received, taking the
 * state's lock anew for each access.
 */
#include "api/token_claims.hpp"
#include "db/backup_profiles.hpp"
#include "operations/backup_operation_registry.hpp"
#include "support/testing/eventually.hpp"
#include "unit/organization/organization_fixture.hpp"
#include "workspaces/workspace_commands.hpp"

#include <thread>

namespace hoardline::organization_test {
namespace {

class WorkspaceCommands : public OrganizationTest {
protected:
    // The owner is stored as given: an email alone, or an email, two colons and a workspace id
    // such as service:77. A failed insert leaves only this helper, so the test itself goes on with
    // the failure recorded.
    void add_profile(std::string id, std::optional<std::string> owner) {
        BackupProfile profile{.id = std::move(id),
                              .owner_account = std::move(owner),
                              .name = "P",
                              .source_path = "/home/ann",
                              .created_at = "2026-06-01T08:00:00+00:00"};
        ASSERT_TRUE(insert_backup_profile(state->lock()->store, profile));
    }
    std::vector<std::string> profiles_of(const std::string& owner) {
        auto listed = list_backup_profiles(state->lock()->store, owner);
        EXPECT_TRUE(listed) << listed.error().full_text();
        std::vector<std::string> ids;
        for (const auto& profile : listed.value_or(std::vector<BackupProfile>{})) {
            ids.push_back(profile.id);
        }
        return ids;
    }
    // Reads the workspace out of the installed token itself, not from what a command reported. A
    // token that names a scope has to be present, since both optionals are dereferenced.
    std::string token_scope() const { return *token_service_scope(*state->lock()->api_client.access_token()); }
};

TEST_F(WorkspaceCommands, ListingMovesTheEmailsRowsToThePersonalWorkspace) {
    // The bare email matches in spite of its capitals, while the second row already names a
    // workspace and must stay where it is.
    add_profile("bare", "ANN@example.com");
    add_profile("keyed", "ann@example.com::service:77");
    auto listed = cmd_list_account_workspaces(*state);
    ASSERT_TRUE(listed) << listed.error().full_text();
    ASSERT_EQ((*listed)["workspaces"].size(), 2u);
    // Compared as text, so the order of the fields and the explicit nulls count too.
    EXPECT_EQ((*listed)["workspaces"][0].dump(),
              R"({"id":")" + scope(account.service_id) + R"(","serviceId":)" + std::to_string(account.service_id) +
                  R"(,"kind":"personal","label":"Personal","organizationId":null,"customerId":null,)"
                  R"("serviceStatus":"active","lifecycleState":null,"available":true,"current":true})");
    EXPECT_EQ(profiles_of(std::string(EMAIL) + "::" + scope(account.service_id)), std::vector<std::string>{"bare"});
    EXPECT_EQ(profiles_of("ann@example.com::service:77"), std::vector<std::string>{"keyed"});
}

TEST_F(WorkspaceCommands, OnlyTheFirstWorkspaceOfKindPersonalCounts) {
    add_profile("bare", EMAIL);
    // In the first reply the kind is written Personal, which does not match, so the row keeps its
    // bare email. That leaves it free for the second reply, where service:6 comes before service:7
    // and receives it.
    for (const char* body :
         {R"({"workspaces":[{"id":"service:5","serviceId":5,"kind":"Personal","label":"a","serviceStatus":"x",)"
          R"("available":true,"current":true}]})",
          R"({"workspaces":[{"id":"service:6","serviceId":6,"kind":"personal","label":"a","serviceStatus":"x",)"
          R"("available":true,"current":true},{"id":"service:7","serviceId":7,"kind":"personal","label":"b",)"
          R"("serviceStatus":"x","available":false,"current":false}]})"}) {
        fake.script_route("GET", "/account/workspaces", fake::RouteScript{.body = body});
        ASSERT_TRUE(cmd_list_account_workspaces(*state));
        fake.clear_route_scripts();
    }
    EXPECT_TRUE(profiles_of("ann@example.com::service:5").empty());
    EXPECT_EQ(profiles_of("ann@example.com::service:6"), std::vector<std::string>{"bare"});
}

TEST_F(WorkspaceCommands, SwitchingInstallsTheWorkspacesTokenAndRaisesTheGeneration) {
    // Copied before the switch, so the checks below can demand a rise of exactly one.
    const std::uint64_t generation = state->lock()->generation;
    // The space and the tab around the id must be gone by the time it is sent, as the request body
    // below shows.
    auto switched = cmd_switch_account_workspace(*state, *engine, " " + scope(organization_service) + "\t");
    ASSERT_TRUE(switched) << switched.error().full_text();
    EXPECT_EQ((*switched)["id"], scope(organization_service));
    EXPECT_EQ(token_scope(), scope(organization_service));
    EXPECT_EQ(state->lock()->generation, generation + 1);
    EXPECT_EQ(fake.requests("POST", "/account/workspaces/switch")[0].body,
              R"({"workspaceId":")" + scope(organization_service) + R"("})");

    // Already there: the service is only asked which workspace is current.
    auto again = cmd_switch_account_workspace(*state, *engine, scope(organization_service));
    ASSERT_TRUE(again) << again.error().full_text();
    EXPECT_EQ((*again)["id"], scope(organization_service));
    // Still the one request from the first switch, and the generation has not moved either.
    EXPECT_EQ(fake.requests("POST", "/account/workspaces/switch").size(), 1u);
    EXPECT_EQ(state->lock()->generation, generation + 1);

    EXPECT_EQ(cmd_switch_account_workspace(*state, *engine, "service:999").error().message(),
              "No such workspace for this account");
}

TEST_F(WorkspaceCommands, SwitchingIsRefusedDuringAnotherChangeAndWithoutAnUnlockedVault) {
    {
        // The lock ends with this block, so the mutex is not held while the command runs.
        std::lock_guard lock(engine->operations->mutex);
        engine->operations->account_changing = true;
    }
    EXPECT_EQ(cmd_switch_account_workspace(*state, *engine, scope(organization_service)).error().message(),
              "Wait for active operations or sign-out before changing accounts or workspaces");
    {
        std::lock_guard lock(engine->operations->mutex);
        engine->operations->account_changing = false;
    }
    // The flag is cleared first, so the missing master key is now the only reason left to refuse.
    state->lock()->master_key.reset();
    EXPECT_EQ(cmd_switch_account_workspace(*state, *engine, scope(organization_service)).error().message(),
              SIGN_IN_TO_SWITCH_WORKSPACES);
    EXPECT_EQ(cmd_list_account_workspaces(*state).error().message(), SIGN_IN_TO_VIEW_WORKSPACES);
    // Each refusal came before the service was asked anything, even for the list of workspaces.
    EXPECT_TRUE(fake.requests().empty());
}

// The reply is held back until the test has changed the session under the switch.
TEST_F(WorkspaceCommands, ASessionChangedDuringTheSwitchKeepsItsOwnToken) {
    fake.script_route("POST", "/account/workspaces/switch", fake::RouteScript{.delay = std::chrono::seconds(2)});
    const std::optional<std::string> before = state->lock()->api_client.access_token();
    Result<JsonValue> switched;
    std::thread running([&] { switched = cmd_switch_account_workspace(*state, *engine, scope(organization_service)); });
    // Waits until the service has the request, so the change below falls between the question and
    // its delayed reply. The outcome is kept and asserted only after the join: a fatal assertion
    // here would leave the test with the thread still joinable, and destroying it would end the
    // program.
    const bool asked =
        test_support::eventually([&] { return !fake.requests("POST", "/account/workspaces/switch").empty(); });
    // Stands in for a session change; the switch compares generations, so raising the number is
    // enough.
    state->lock()->generation += 1;
    // The thread writes the result, so it may be read only from here on.
    running.join();
    ASSERT_TRUE(asked);
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().message(), ACCOUNT_CHANGED_DURING_SWITCH);
    // The token that came with the late reply was not installed.
    EXPECT_EQ(state->lock()->api_client.access_token(), before);
}

} // namespace
} // namespace hoardline::organization_test
