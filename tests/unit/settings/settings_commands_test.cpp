/*
 * Runs the settings commands against a scripted service and compares their JSON answers and error
 * texts character by character. The table tests script one route per case, run the command on the
 * fixture's `state`, and clear the script before asserting, so the next case starts from an
 * unscripted route. The last test drops the session instead and shows that the commands then fail
 * before a request goes out.
 */
#include "settings/settings_commands.hpp"
#include "unit/organization/organization_fixture.hpp"

namespace hoardline::organization_test {
namespace {

class SettingsCommands : public OrganizationTest {};

TEST_F(SettingsCommands, ReadingNormalisesTheServicesSettings) {
    struct Case {
        std::string body;
        std::string answer;
    };
    // The comparison is on dumped text, so the order of the keys counts as well as their values.
    // Both bodies below must end here: absent preferences become true, and unknown keys such as
    // `extra` and `other` are dropped.
    const std::string defaults = R"({"discordWebhookUrl":null,"clearDiscordWebhook":false,)"
                                 R"("discordWebhookConfigured":false,"notificationPrefs":{"backupSuccess":true,)"
                                 R"("backupFailure":true,"restoreSuccess":true,"restoreFailure":true,)"
                                 R"("backupScheduled":true}})";
    for (const Case& c : {Case{R"({"notificationPrefs":{}})", defaults},
                          Case{R"({"notificationPrefs":{"extra":1},"other":true})", defaults}}) {
        fake.script_route("GET", "/account/settings", fake::RouteScript{.body = c.body});
        auto read = cmd_get_settings(*state);
        fake.clear_route_scripts();
        ASSERT_TRUE(read) << read.error().full_text();
        EXPECT_EQ(read->dump(), c.answer);
    }
}

TEST_F(SettingsCommands, FailuresOfTheSettingsRequests) {
    struct Case {
        std::string method;
        int status;
        std::string body;
        std::string text;
    };
    // The service's body is appended raw after the prefix, so an empty 404 body leaves the text
    // ending in a colon and a space. `{}` is valid JSON but lacks `notificationPrefs`, and fails
    // like the HTML page does.
    for (const Case& c :
         {Case{"GET", 500, "oops", "Get settings failed: oops"}, Case{"GET", 404, "", "Get settings failed: "},
          Case{"GET", 200, "{}", "Failed to parse settings response"},
          Case{"GET", 200, "<html></html>", "Failed to parse settings response"},
          Case{"PUT", 400, R"({"error":"x"})", R"(Save settings failed: {"error":"x"})"}}) {
        fake.script_route(c.method, "/account/settings",
                          fake::RouteScript{.status = c.status, .body = c.body, .content_type = "text/plain"});
        Result<JsonValue> outcome =
            c.method == "GET" ? cmd_get_settings(*state) : cmd_save_settings(*state, UserSettings{});
        // Cleared before the assertion, because a failing ASSERT leaves the test body at once.
        fake.clear_route_scripts();
        ASSERT_FALSE(outcome) << c.body;
        EXPECT_EQ(outcome.error().message(), c.text);
    }
    // A success that is no JSON still saves.
    fake.script_route("PUT", "/account/settings", fake::RouteScript{.body = "saved"});
    // The text `saved` can't be parsed, yet the status was a success, so the command answers a
    // null value instead of an error.
    EXPECT_TRUE(cmd_save_settings(*state, UserSettings{})->is_null());
}

TEST_F(SettingsCommands, TheTestNotificationAnswersTheServicesReplyUnchanged) {
    struct Case {
        int status;
        std::string body;
        std::string answer; // empty: the error below
        std::string error;
    };
    // Unchanged means the values: the keys come back as `reason`, `sent` although the service
    // wrote `sent` first. An empty body with status 200 is still a successful answer, holding a
    // substitute error object. With 503 the same object stands in for the unreadable `down`,
    // behind the status.
    for (const Case& c :
         {Case{200, R"({"sent":false,"reason":"x"})", R"({"reason":"x","sent":false})", ""},
          Case{200, "", R"({"error":"Could not parse response"})", ""},
          Case{503, "down", "",
               R"(Notification API returned 503 Service Unavailable: {"error":"Could not parse response"})"}}) {
        fake.script_route("POST", "/notifications/send", fake::RouteScript{.status = c.status, .body = c.body});
        auto tested = cmd_test_notification(*state);
        fake.clear_route_scripts();
        if (c.answer.empty()) {
            ASSERT_FALSE(tested);
            EXPECT_EQ(tested.error().message(), c.error);
        } else {
            ASSERT_TRUE(tested) << tested.error().full_text();
            EXPECT_EQ(tested->dump(), c.answer);
        }
    }
}

TEST_F(SettingsCommands, SignedOutNothingIsSent) {
    clear_api_session(state->lock()->api_client);
    EXPECT_EQ(cmd_get_settings(*state).error().message(), "Not authenticated");
    EXPECT_EQ(cmd_save_settings(*state, UserSettings{}).error().message(), "Not authenticated");
    EXPECT_EQ(cmd_test_notification(*state).error().message(), "Not authenticated");
    // Relies on the fixture leaving the request log empty, so one request from any of the three
    // commands would show here.
    EXPECT_TRUE(fake.requests().empty());
}

} // namespace
} // namespace hoardline::organization_test
