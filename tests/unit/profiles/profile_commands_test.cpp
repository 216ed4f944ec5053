/*
 * Drives the profile commands against the application state and a fake service: creating, listing,
 * updating, deleting and claiming backup profiles. The fixture gives the engine a manual clock
 * standing at 08:00 UTC and the Berlin zone, so that next runs can be compared exactly. Tests look
 * at an action from up to three sides: the command's JSON answer, the stored row, and the requests
 * and schedule reports the fake recorded. Reports may arrive after a command has returned, so
 * tests wait for them with eventually.
 */
#include "common/time.hpp"
#include "db/backup_profiles.hpp"
#include "maintenance/deletion_commands.hpp"
#include "profiles/local_zone.hpp"
#include "profiles/profile_commands.hpp"
#include "profiles/schedule_parts.hpp"
#include "runtime/manual_time.hpp"
#include "support/testing/flow_fixture.hpp"

#include <future>
#include <nlohmann/json.hpp>

namespace hoardline::flows_test {
namespace {

using nlohmann::json;

constexpr const char* DAILY_NOON = R"({"times":["12:00"],"intervalDays":1})";

class ProfileCommands : public FlowTest {
protected:
    void SetUp() override {
        // The base set-up goes first so that it cannot overwrite the schedule parts installed
        // below.
        FlowTest::SetUp();
        // The fixture keeps a share of the clock, so a test can advance the time the engine sees.
        clock_ = std::make_shared<ManualClock>(*parse_rfc3339("2026-06-01T08:00:00Z"));
        app_.engine->schedules = make_schedule_parts(clock_, find_time_zone("Europe/Berlin"));
    }

    // Rows belong to an e-mail address joined with a service id, not to the address alone. The
    // store functions need exactly this text to find a profile.
    std::string owner() const { return fmt::format("ann@example.com::service:{}", account_.service_id); }

    // The defaults describe an acceptable profile, so a test changes only the field it is about.
    ProfileInput input(std::string name, std::optional<std::string> schedule = DAILY_NOON) const {
        return ProfileInput{
            .name = std::move(name), .source_path = "/home/ann/Docs", .schedule = std::move(schedule), .retention = 3};
    }

    // Goes through text to turn the command's JSON type into nlohmann's, which the tests index and
    // compare. A failed creation is recorded as a test failure and gives a null value.
    json create(const ProfileInput& given) {
        auto made = cmd_create_profile(*app_.state, *app_.engine, given);
        EXPECT_TRUE(made) << made.error().full_text();
        return made ? json::parse(made->dump()) : json();
    }

    // Clears the address and the key under one lock, which is released on return so that the
    // commands called next can take it.
    void sign_out() {
        auto state = app_.state->lock();
        state->email.reset();
        state->master_key.reset();
    }

    // Keeps the order in which the fake lists its records; tests take the last element as the
    // newest report.
    std::vector<json> schedule_reports() const {
        std::vector<json> out;
        for (const auto& record : fake_->schedule_reports()) {
            out.push_back(json::parse(record.body.dump()));
        }
        return out;
    }

    std::shared_ptr<ManualClock> clock_;
};

TEST_F(ProfileCommands, CreateStoresTheServiceFolderAndTheNextLocalRunAndListShowsIt) {
    // The spaces around the name must be gone from both the stored name and the folder.
    json made = create(input("  Docs  "));
    EXPECT_EQ(made["name"], "Docs");
    EXPECT_EQ(made["folder"], "/Docs");
    EXPECT_EQ(made["created_at"], "2026-06-01T08:00:00+00:00");
    // Noon in Berlin in summer is 10:00 UTC.
    EXPECT_EQ(made["next_run"], "2026-06-01T10:00:00+00:00");
    EXPECT_EQ(made["schedule_state"], "scheduled");
    EXPECT_EQ(made["enabled"], true);
    EXPECT_EQ(made["retention"], 3);

    auto listed = cmd_list_profiles(*app_.state, *app_.engine);
    ASSERT_TRUE(listed) << listed.error().full_text();
    ASSERT_EQ(listed->size(), 1u);
    // Compares every field, so creating and listing must describe a profile in the same way.
    EXPECT_EQ(json::parse(listed->dump())[0], made);

    // Creation reported the list; listing it unchanged right after sends nothing more.
    ASSERT_TRUE(test_support::eventually([&] { return schedule_reports().size() >= 1; }));
    const json item = schedule_reports()[0]["schedules"][0];
    EXPECT_EQ(item["profileId"], made["id"]);
    EXPECT_EQ(item["profileKind"], "file");
    EXPECT_EQ(item["times"], json::array({"12:00"}));
    EXPECT_EQ(item["nextRunAt"], "2026-06-01T10:00:00+00:00");
    EXPECT_EQ(schedule_reports().size(), 1u);
}

// The machine's zone is read for each calculation: after it changes, "12:00" means noon of the new zone.
TEST_F(ProfileCommands, TheNextRunFollowsTheMachinesZoneAsItChanges) {
    // Without a zone argument the parts look up the machine's zone themselves, in place of the
    // Berlin zone fixed in SetUp.
    app_.engine->schedules = make_schedule_parts(clock_);
    const char* before = std::getenv("TZ");
    // Copied because the setenv calls below may invalidate the pointer from getenv; nullopt
    // remembers that TZ was unset.
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("TZ", "Europe/Berlin", 1);
    EXPECT_EQ(create(input("Berlin"))["next_run"], "2026-06-01T10:00:00+00:00");
    ::setenv("TZ", "Asia/Tokyo", 1);
    // 08:00 UTC is 17:00 in Tokyo: the next noon there is the next day's, at 03:00 UTC.
    EXPECT_EQ(create(input("Tokyo"))["next_run"], "2026-06-02T03:00:00+00:00");
    if (kept) {
        ::setenv("TZ", kept->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
}

// Listing moves a profile to the folder the service names, and only that: a run that recorded its results
// while the folder request was under way keeps them.
TEST_F(ProfileCommands, ListingWritesOnlyTheFolderOverARunRecordedMeanwhile) {
    const std::string id = create(input("Docs"))["id"];
    fake_->clear_requests();
    // The delay holds the listing inside its folder request for 400 ms, the window in which the
    // run below is recorded.
    fake_->script_route("POST", "/backup/profile-folders",
                        fake::RouteScript{.body = R"({"folder":"/Moved"})", .delay = std::chrono::milliseconds(400)});
    auto listing = std::async(std::launch::async, [this] { return cmd_list_profiles(*app_.state, *app_.engine); });
    ASSERT_TRUE(
        test_support::eventually([&] { return fake_->requests("POST", "/backup/profile-folders").size() == 1; }));
    // The folder request has been seen, so the listing already knows the old row. If it wrote that
    // whole row back, these two times would be lost.
    ASSERT_TRUE(record_profile_run(app_.state->lock()->store, id, owner(), "2026-06-01T08:00:30+00:00",
                                   "2026-06-02T10:00:00+00:00"));
    auto listed = listing.get();
    ASSERT_TRUE(listed) << listed.error().full_text();
    auto stored = load_backup_profile(app_.state->lock()->store, id, owner());
    ASSERT_TRUE(stored) << stored.error().full_text();
    EXPECT_EQ(stored->plan.folder, "/Moved");
    EXPECT_EQ(stored->plan.last_run, "2026-06-01T08:00:30+00:00");
    EXPECT_EQ(stored->plan.next_run, "2026-06-02T10:00:00+00:00");
}

TEST_F(ProfileCommands, NameMustBeOneToEightyBytesOnceTrimmed) {
    struct Case {
        std::string name;
        bool accepted;
    };
    std::string three_byte;
    for (int i = 0; i < 27; ++i) {
        three_byte += "\xE2\x82\xAC"; // euro sign: 27 characters, 81 bytes
    }
    // The limit counts bytes: 80 pass and 81 do not. The 27 euro signs would pass a limit on
    // characters, but at three bytes each they are one byte over.
    for (const Case& c : {Case{std::string(80, 'a'), true}, Case{std::string(81, 'a'), false}, Case{three_byte, false},
                          Case{"   ", false}, Case{"", false}}) {
        auto made = cmd_create_profile(*app_.state, *app_.engine, input(c.name));
        EXPECT_EQ(made.has_value(), c.accepted) << c.name.size();
        if (!made) {
            EXPECT_EQ(made.error().message(), PROFILE_NAME_RULE);
        }
    }
    // Just the 80-byte name got through, so a single row shows that the refused names left nothing
    // behind.
    auto listed = list_backup_profiles(app_.state->lock()->store, owner());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
}

TEST_F(ProfileCommands, AnUnreadableScheduleIsStoredWithoutANextRun) {
    json made = create(input("Odd", std::string("every full moon")));
    // An unreadable schedule is no error at creation: the text is kept as given, and only the
    // missing next run shows that no time could be worked out.
    EXPECT_EQ(made["schedule"], "every full moon");
    EXPECT_TRUE(made["next_run"].is_null());
    EXPECT_EQ(made["schedule_state"], "scheduled");
}

TEST_F(ProfileCommands, ACustomerVaultThatIsNotConnectedIsRefused) {
    ProfileInput given = input("Drive");
    // An empty id is not the same as the unset one of the other tests: it names a customer vault,
    // and none is connected.
    given.vault_id = "";
    auto made = cmd_create_profile(*app_.state, *app_.engine, given);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), VAULT_NOT_CONNECTED);
    // The refusal comes before the folder request, so the service is not left with a folder for a
    // profile that was never made.
    EXPECT_TRUE(fake_->requests("POST", "/backup/profile-folders").empty());
}

TEST_F(ProfileCommands, UpdateStartsTheScheduleAfreshAndKeepsTheDestination) {
    json made = create(input("Docs"));
    const std::string id = made["id"];
    {
        // The block releases this lock before the update below, which works on the same state.
        auto state = app_.state->lock();
        // Gives the row a retry count, a retry time and an error, so the update has something to
        // clear.
        ASSERT_TRUE(record_profile_retry(state->store, id, owner(), 2, "2026-06-01T08:30:00+00:00",
                                         "temporary_operation_failure", "boom"));
    }
    clock_->advance(std::chrono::hours(3)); // 13:00 in Berlin: today's noon has passed

    auto updated = cmd_update_profile(*app_.state, *app_.engine, id, input("Docs 2"), true);
    ASSERT_TRUE(updated) << updated.error().full_text();
    json after = json::parse(updated->dump());
    EXPECT_EQ(after["name"], "Docs 2");
    EXPECT_EQ(after["folder"], "/Docs"); // the service keeps a renamed profile's folder
    // The clock now stands at 11:00 UTC, past today's run at 10:00 UTC, so the next one is
    // tomorrow's.
    EXPECT_EQ(after["next_run"], "2026-06-02T10:00:00+00:00");
    EXPECT_EQ(after["retry_count"], 0);
    EXPECT_TRUE(after["retry_at"].is_null());
    EXPECT_TRUE(after["last_error"].is_null());
    EXPECT_TRUE(after["last_error_code"].is_null());
    EXPECT_EQ(after["schedule_state"], "scheduled");
    // The clock has moved on three hours since creation, so a row written anew would show a
    // different time here.
    EXPECT_EQ(after["created_at"], made["created_at"]);

    auto disabled = cmd_update_profile(*app_.state, *app_.engine, id, input("Docs 2"), false);
    ASSERT_TRUE(disabled);
    // A disabled profile has no next run, even though its schedule is readable.
    EXPECT_TRUE((*disabled)["next_run"].is_null());
    EXPECT_EQ((*disabled)["schedule_state"], "disabled");

    ProfileInput elsewhere = input("Docs 2");
    // The profile was created without a vault id, so naming one asks for another destination. That
    // alone gets the update refused, although the rest of the input is acceptable.
    elsewhere.vault_id = "vault-1";
    auto moved = cmd_update_profile(*app_.state, *app_.engine, id, elsewhere, true);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), DESTINATION_FIXED);

    auto unknown = cmd_update_profile(*app_.state, *app_.engine, "nope", input("Docs"), true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Profile is not available for the signed-in account");
}

TEST_F(ProfileCommands, DeleteWithoutBackupsDetachesTheFolderAndRemovesTheRow) {
    json made = create(input("Docs"));
    const std::string id = made["id"];
    auto deleted = cmd_delete_profile(app_, id, false);
    ASSERT_TRUE(deleted) << deleted.error().full_text();
    EXPECT_EQ(fake_->requests("DELETE", "/backup/profile-folders/" + id).size(), 1u);
    auto gone = load_backup_profile(app_.state->lock()->store, id, owner());
    EXPECT_FALSE(gone);

    // Deleting twice is an error and not a silent success: the row is gone, so the answer is the
    // one an unknown id gets.
    auto again = cmd_delete_profile(app_, id, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Profile is not available for the signed-in account");
}

TEST_F(ProfileCommands, UnownedProfilesAreCountedAndClaimedOnce) {
    for (const char* id : {"legacy-1", "legacy-2"}) {
        // Inserted straight into the store and without an owner, which is what the count and the
        // claim look for.
        BackupProfile legacy{
            .id = id,
            .name = id,
            .source_path = "/old",
            .plan = {.schedule = DAILY_NOON, .folder = "/", .enabled = true, .schedule_state = "scheduled"},
            .created_at = "2020-01-01T00:00:00Z"};
        ASSERT_TRUE(insert_backup_profile(app_.state->lock()->store, legacy));
    }
    // If a command fails, value_or gives a null value, which equals neither 2 nor 0, so the
    // failure shows here as well.
    EXPECT_EQ(cmd_count_unowned_profiles(*app_.state).value_or(JsonValue()), 2);
    EXPECT_EQ(cmd_claim_unowned_profiles(*app_.state, *app_.engine).value_or(JsonValue()), 2);
    // The first claim gave both rows an owner, so a second one finds nothing left to take.
    EXPECT_EQ(cmd_claim_unowned_profiles(*app_.state, *app_.engine).value_or(JsonValue()), 0);
    EXPECT_EQ(cmd_count_unowned_profiles(*app_.state).value_or(JsonValue()), 0);
    auto listed = list_backup_profiles(app_.state->lock()->store, owner());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2u);
    // The claim reported the account's list with the claimed profiles in it.
    ASSERT_TRUE(test_support::eventually([&] {
        // Looks at the newest report and tolerates earlier ones that do not yet hold both
        // profiles.
        auto reports = schedule_reports();
        return !reports.empty() && reports.back()["schedules"].size() == 2;
    }));
}

// The engine as start-up builds it republishes the schedules once a folder deletion took profiles with it.
TEST_F(ProfileCommands, DeletingAProfilesFolderReportsTheSchedulesAgain) {
    json made = create(input("Docs"));
    // Waits for the report of the creation first, so that the second report below can be put down
    // to the deletion.
    ASSERT_TRUE(test_support::eventually([&] { return schedule_reports().size() == 1; }));
    auto deleted = cmd_delete_folder(app_, made["folder"].get<std::string>());
    ASSERT_TRUE(deleted) << deleted.error().full_text();
    EXPECT_EQ((*deleted)["deletedProfiles"], 1);
    ASSERT_TRUE(test_support::eventually([&] { return schedule_reports().size() == 2; }));
    // An empty list is still sent; without it the service would go on holding the schedule of the
    // deleted profile.
    EXPECT_EQ(schedule_reports().back()["schedules"], json::array());
}

TEST_F(ProfileCommands, EveryCommandAsksForASignIn) {
    sign_out();
    struct Case {
        std::string text;
        Result<JsonValue> got;
    };
    // The braced list runs all six commands before the loop starts. Profile "p" does not exist,
    // yet updating and deleting it ask for a sign-in, so that check comes before the lookup.
    for (const Case& c : {
             Case{"Sign in before listing backup profiles", cmd_list_profiles(*app_.state, *app_.engine)},
             Case{"Sign in before creating a backup profile",
                  cmd_create_profile(*app_.state, *app_.engine, input("A"))},
             Case{"Sign in before editing a backup profile",
                  cmd_update_profile(*app_.state, *app_.engine, "p", input("A"), true)},
             Case{"Sign in before deleting a backup profile", cmd_delete_profile(app_, "p", false)},
             Case{"Sign in before checking legacy profiles", cmd_count_unowned_profiles(*app_.state)},
             Case{"Sign in before claiming legacy profiles", cmd_claim_unowned_profiles(*app_.state, *app_.engine)},
         }) {
        ASSERT_FALSE(c.got) << c.text;
        EXPECT_EQ(c.got.error().message(), c.text);
    }
    // The name rule of an update comes before the sign-in check.
    auto unnamed = cmd_update_profile(*app_.state, *app_.engine, "p", input(" "), true);
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().message(), PROFILE_NAME_RULE);
    // The refused calls must not have sent the service a schedule report either.
    EXPECT_TRUE(fake_->schedule_reports().empty());
}

} // namespace
} // namespace hoardline::flows_test
