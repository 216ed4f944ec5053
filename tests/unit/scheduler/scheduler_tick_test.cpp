/*
 * Runs whole scheduler ticks against a fake service, with Kopia faults scripted where needed and
 * time moved by hand. A test creates or inserts a profile, brings the clock to its due time and
 * ticks, then reads the effects from the stored plan, the service's manifest and the notices it
 * received. SchedulerTick holds the clock and the helpers, and SchedulerWorkspaces adds profiles
 * owned by other workspaces of the account. The manual clock must be in place before a profile is
 * created, because the first next run is worked out from it.
 */
#include "common/time.hpp"
#include "db/backup_profiles.hpp"
#include "operations/backup_operation.hpp"
#include "operations/backup_operation_registry.hpp"
#include "profiles/local_zone.hpp"
#include "profiles/profile_commands.hpp"
#include "profiles/schedule_parts.hpp"
#include "runtime/manual_time.hpp"
#include "scheduler/failure_class.hpp"
#include "scheduler/scheduler_thread.hpp"
#include "scheduler/scheduler_tick.hpp"
#include "support/testing/flow_fixture.hpp"

#include <future>
#include <nlohmann/json.hpp>

namespace hoardline::flows_test {
namespace {

using nlohmann::json;
using Texts = std::vector<std::string>;

// One minute before the 08:01 of the test schedules, so a created profile falls due 60 s after
// this.
constexpr const char* START = "2026-06-01T08:00:00Z";

class SchedulerTick : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        clock_ = std::make_shared<ManualClock>(*parse_rfc3339(START));
        // The engine and the test share one clock, so advancing clock_ moves the time the
        // scheduler sees. The UTC zone makes the schedule's 08:01 mean 08:01Z.
        app_.engine->schedules = make_schedule_parts(clock_, find_time_zone("UTC"));
    }

    // Profiles are stored under the account and service id together, so the same account has a
    // separate owner text for each workspace.
    std::string owner() const { return fmt::format("ann@example.com::service:{}", account_.service_id); }

    // A profile of the account's source folder, due one minute after the start and every day at that time.
    std::string create_profile(std::int64_t retention = 0) {
        // Goes through the real command, which also works out next_run. On failure the test is
        // marked failed and the id comes back empty.
        auto made = cmd_create_profile(*app_.state, *app_.engine,
                                       ProfileInput{.name = "Docs",
                                                    .source_path = source_folder().string(),
                                                    .schedule = R"({"times":["08:01"],"intervalDays":1})",
                                                    .retention = retention});
        EXPECT_TRUE(made) << made.error().full_text();
        return made ? (*made)["id"].get<std::string>() : "";
    }

    BackupProfile stored(const std::string& id) {
        auto profile = load_backup_profile(app_.state->lock()->store, id, owner());
        EXPECT_TRUE(profile) << profile.error().full_text();
        // After a failed load an empty profile keeps the remaining checks running instead of
        // reading a missing value.
        return profile.value_or(BackupProfile{});
    }

    void tick_at(std::chrono::seconds after_start) {
        const auto target = *parse_rfc3339(START) + after_start;
        // The argument counts from START, not from the last tick, and only the difference is
        // added: 59 s and then 60 s moves the clock by one second. Calls must therefore not go
        // back in time.
        clock_->advance(target - clock_->wall_now());
        Status ticked = scheduler_tick(app_);
        EXPECT_TRUE(ticked) << ticked.error().full_text();
    }

    // The details of every notice the service was asked to send, once all `expected` have arrived.
    Texts notices(std::size_t expected) const {
        // Notices may arrive after the tick has returned, so this polls and rebuilds the list on
        // each try to avoid duplicates. If too few arrive, it returns what there is and the
        // caller's comparison fails; surplus ones present at that moment are returned too.
        Texts out;
        test_support::eventually([&] {
            out.clear();
            for (const auto& record : fake_->notifications()) {
                out.push_back(record.body.value("type", "") + ": " + record.body.value("details", ""));
            }
            return out.size() >= expected;
        });
        return out;
    }

    // Counts the snapshot commands started with this tag, whether they succeeded or not.
    std::size_t scheduled_snapshots() const { return kopia_runs("--tags=hoardline-trigger:scheduled"); }

    std::string at(std::chrono::system_clock::time_point time) const { return format_rfc3339_utc(time); }

    std::shared_ptr<ManualClock> clock_;
};

TEST_F(SchedulerTick, ADueProfileRunsIntoItsFolderAndMovesToItsNextRun) {
    const std::string id = create_profile();
    tick_at(std::chrono::seconds(59));
    EXPECT_EQ(scheduled_snapshots(), 0u) << "ran before it was due";

    tick_at(std::chrono::seconds(60));
    const BackupProfile after = stored(id);
    // The run time is the manual clock's, so it can be compared exactly; the next run is one
    // intervalDays later.
    EXPECT_EQ(after.plan.last_run, "2026-06-01T08:01:00+00:00");
    EXPECT_EQ(after.plan.next_run, "2026-06-02T08:01:00+00:00");
    EXPECT_EQ(after.plan.schedule_state, "scheduled");
    const json entries = manifest();
    // Stops here if the manifest is not exactly one entry long, since the lines below index into
    // it.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["folder"], "/Docs");
    EXPECT_EQ(entries[0]["profileId"], id);
    EXPECT_EQ(entries[0]["trigger"], "scheduled");
    EXPECT_EQ(notices(1),
              (Texts{"backup_success: Scheduled backup completed. ID: " + entries[0]["id"].get<std::string>()}));

    // Due again only tomorrow.
    tick_at(std::chrono::seconds(120));
    EXPECT_EQ(manifest().size(), 1u);
}

TEST_F(SchedulerTick, AFailingEngineIsRetriedThreeTimesAtJitteredDelaysThenNeedsAttention) {
    // Ten repeats outlast the four runs of this test, the regular one and three retries.
    kopia_fault(json::array({{{"cmd", "snapshot create"},
                              {"exit", 1},
                              {"repeat", 10},
                              {"stderr", "ERROR upload failed: connection reset by peer\n"}}}));
    const std::string id = create_profile();
    std::chrono::seconds when{60};
    // Each round ticks at the due moment, lets the run fail and moves when on by that attempt's
    // delay. The delay depends on the generated profile id, so it is asked from
    // schedule_retry_delay and not written out.
    for (std::uint32_t attempt = 1; attempt <= AUTOMATIC_RETRIES; ++attempt) {
        tick_at(when);
        const BackupProfile after = stored(id);
        const auto delay = std::chrono::seconds(*schedule_retry_delay(id, attempt));
        EXPECT_EQ(after.plan.schedule_state, "retrying") << attempt;
        EXPECT_EQ(after.plan.retry_count, attempt);
        EXPECT_EQ(after.plan.retry_at, at(*parse_rfc3339(START) + when + delay)) << attempt;
        EXPECT_EQ(after.plan.last_error_code, "temporary_operation_failure");
        // The regular time stays put while retries are pending, and moves to the next day only
        // after the last one fails.
        EXPECT_EQ(after.plan.next_run, "2026-06-01T08:01:00+00:00");
        // A second before its retry time the profile still waits.
        tick_at(when + delay - std::chrono::seconds(1));
        EXPECT_EQ(stored(id).plan.retry_count, attempt);
        when += delay;
    }
    tick_at(when);
    const BackupProfile after = stored(id);
    EXPECT_EQ(after.plan.schedule_state, "needs_attention");
    EXPECT_EQ(after.plan.retry_count, 3u);
    EXPECT_FALSE(after.plan.retry_at);
    EXPECT_EQ(after.plan.next_run, "2026-06-02T08:01:00+00:00");
    // One regular run plus three retries; the ticks a second early started nothing.
    EXPECT_EQ(scheduled_snapshots(), 4u);
    // Only the first failure and the final one send a notice. The second and third failures just
    // queue another retry.
    EXPECT_EQ(
        notices(2),
        (Texts{"backup_failure: Scheduled backup failed (temporary_operation_failure). Automatic retry 1 of 3 "
               "is queued.",
               "backup_failure: Scheduled backup still failed after 3 automatic retries "
               "(temporary_operation_failure). It needs attention and will try again at the next regular time."}));
    EXPECT_TRUE(manifest().empty());
}

TEST_F(SchedulerTick, AMissingSourceNeedsAttentionAtOnce) {
    const std::string id = create_profile();
    // Done after the profile exists, so that the run and not the creation meets the missing
    // folder.
    std::filesystem::remove_all(source_folder());
    tick_at(std::chrono::seconds(60));
    const BackupProfile after = stored(id);
    EXPECT_EQ(after.plan.schedule_state, "needs_attention");
    // source_missing is not retryable, so no retry is counted and the profile goes straight to
    // needs_attention.
    EXPECT_EQ(after.plan.retry_count, 0u);
    EXPECT_EQ(after.plan.last_error_code, "source_missing");
    EXPECT_TRUE(after.plan.last_error->starts_with("Source path does not exist: "));
    EXPECT_EQ(notices(1), (Texts{"backup_failure: Scheduled backup needs attention (source_missing). Automatic "
                                 "retries were stopped because user action is required."}));
}

TEST_F(SchedulerTick, ARunCancelledBySignOutMovesToTheNextRegularTime) {
    // The hanging snapshot keeps the run open until the test cancels it.
    kopia_fault(json::array({{{"cmd", "snapshot create"}, {"hang", true}, {"stderr", "ready\n"}}}));
    const std::string id = create_profile();
    clock_->advance(std::chrono::seconds(60));
    // The tick blocks for as long as the snapshot hangs, so it runs on another thread. The clock
    // was advanced beforehand, so that tick finds the profile due.
    auto ticking = std::async(std::launch::async, [this] { return scheduler_tick(app_); });
    BackupOperationPtr operation;
    ASSERT_TRUE(test_support::eventually([&] {
        auto& registry = *app_.engine->operations;
        // The ticking thread adds its operation to this map, so it may be read only under the
        // registry's mutex.
        std::lock_guard lock(registry.mutex);
        if (!registry.operations.empty()) {
            operation = registry.operations.begin()->second;
        }
        // Waits for the snapshot command as well as the operation, so the cancellation hits a run
        // that has really started.
        return operation && scheduled_snapshots() == 1;
    }));
    ASSERT_TRUE(cancel_operation_for_sign_out(*operation));
    // Waits for the tick to finish its bookkeeping before the store is read.
    ASSERT_TRUE(ticking.get());
    const BackupProfile after = stored(id);
    // A cancelled run is not booked as a failure: no error, retry or notice, and no last_run
    // either, as nothing was completed.
    EXPECT_EQ(after.plan.schedule_state, "scheduled");
    EXPECT_EQ(after.plan.retry_count, 0u);
    EXPECT_FALSE(after.plan.last_error);
    EXPECT_EQ(after.plan.next_run, "2026-06-02T08:01:00+00:00");
    EXPECT_FALSE(after.plan.last_run);
    EXPECT_TRUE(fake_->notifications().empty());
}

TEST_F(SchedulerTick, AProfileDeletedDuringItsRunIsBookedAsARetryThatChangesNothing) {
    const std::string id = create_profile();
    // The folder request of the run is slow enough for the deletion to land while it is under way.
    fake_->script_route("POST", "/backup/profile-folders",
                        fake::RouteScript{.delay = std::chrono::milliseconds(400), .nth_call = 1});
    clock_->advance(std::chrono::seconds(60));
    auto ticking = std::async(std::launch::async, [this] { return scheduler_tick(app_); });
    // The first request came from creating the profile and the second comes from the run, which
    // the scripted 400 ms delay now holds up.
    ASSERT_TRUE(
        test_support::eventually([&] { return fake_->requests("POST", "/backup/profile-folders").size() == 2; }));
    ASSERT_TRUE(delete_backup_profile(app_.state->lock()->store, id, owner()));
    ASSERT_TRUE(ticking.get());
    // The backup itself went through; only its times had nowhere to go.
    EXPECT_EQ(manifest().size(), 1u);
    EXPECT_FALSE(load_backup_profile(app_.state->lock()->store, id, owner()));
    EXPECT_EQ(notices(1), (Texts{"backup_failure: Scheduled backup failed (temporary_operation_failure). Automatic "
                                 "retry 1 of 3 is queued."}));
}

TEST_F(SchedulerTick, SignedOutOrLockedTicksAskNothing) {
    create_profile();
    // Forgets the requests made while creating the profile, so the final check sees only what the
    // two ticks send.
    fake_->clear_requests();
    {
        // The braces end the hold on the state before the tick, which has to read that state
        // itself.
        auto state = app_.state->lock();
        state->master_key.reset();
    }
    clock_->advance(std::chrono::seconds(60));
    auto locked = scheduler_tick(app_);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().message(), "Unlock the vault before running scheduled backups");
    // The key is still missing here, yet the sign-in message comes back, so that check goes before
    // the one for the vault.
    app_.state->lock()->email.reset();
    auto signed_out = scheduler_tick(app_);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().message(), "Sign in before running scheduled backups");
    EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(SchedulerTick, TheThreadTicksWhenAskedAndStopsPromptly) {
    const std::string id = create_profile();
    clock_->advance(std::chrono::seconds(60));
    // A period no test waits out: only the asked tick runs, and stopping does not wait for the period.
    SchedulerThread thread(app_, std::chrono::hours(1));
    // Returns after the asked tick is done, so the count and the stored plan can be read straight
    // away.
    ASSERT_TRUE(thread.tick_now());
    EXPECT_EQ(thread.ticks(), 1u);
    EXPECT_EQ(stored(id).plan.last_run, "2026-06-01T08:01:00+00:00");
    thread.stop();
    // After stop a request is turned down, not left waiting for a thread that has ended.
    EXPECT_FALSE(thread.tick_now());
}

} // namespace
} // namespace hoardline::flows_test

namespace hoardline::flows_test {
namespace {

// Writes profiles straight into the store, bypassing the create command, so that a test can choose
// any owner text.
class SchedulerWorkspaces : public SchedulerTick {
protected:
    void add_due_profile(const std::string& id, const std::string& owner_account) {
        // The next run lies an hour before START, so these profiles are due without moving the
        // clock and their last run becomes 08:00:00.
        BackupProfile profile{.id = id,
                              .owner_account = owner_account,
                              .name = id,
                              .source_path = source_folder().string(),
                              .plan = {.schedule = R"({"times":["08:01"],"intervalDays":1})",
                                       .folder = "/",
                                       .enabled = true,
                                       .next_run = "2026-06-01T07:00:00+00:00",
                                       .schedule_state = "scheduled"},
                              .created_at = "2026-01-01T00:00:00Z"};
        ASSERT_TRUE(insert_backup_profile(app_.state->lock()->store, profile));
    }

    std::optional<std::string> last_run_of(const std::string& id, const std::string& owner_account) {
        auto profile = load_backup_profile(app_.state->lock()->store, id, owner_account);
        // Gives nullopt both for a profile that has not run and for one not found under this
        // owner.
        return profile ? profile->plan.last_run : std::nullopt;
    }
};

TEST_F(SchedulerWorkspaces, EveryAvailableWorkspaceRunsAndOneThatCannotBeReachedIsSkipped) {
    const auto second = fake_->add_workspace("ann@example.com", fake::WorkspaceSeed{.label = "Team"});
    const auto third = fake_->add_workspace("ann@example.com", fake::WorkspaceSeed{.label = "Lab"});
    const auto hidden =
        fake_->add_workspace("ann@example.com", fake::WorkspaceSeed{.label = "Closed", .available = false});
    ASSERT_TRUE(second && third && hidden);
    const auto key = [](std::uint64_t service) { return fmt::format("ann@example.com::service:{}", service); };
    add_due_profile("mine", "ANN@example.com"); // kept from before workspaces: moved to the personal one
    add_due_profile("team", key(*second));
    add_due_profile("lab", key(*third));
    add_due_profile("closed", key(*hidden));
    // The first switch (to the team) works, the second (to the lab) is refused.
    fake_->script_route(
        "POST", "/account/workspaces/switch",
        fake::RouteScript{.status = 503, .body = R"({"error":"down","message":"Try later"})", .nth_call = 2});
    // The tick as a whole succeeds even though one switch is refused.
    ASSERT_TRUE(scheduler_tick(app_));

    // Found under the full owner text, which shows that the old profile was moved despite the
    // capitals in its account name.
    EXPECT_EQ(last_run_of("mine", owner()), "2026-06-01T08:00:00+00:00");
    EXPECT_EQ(last_run_of("team", key(*second)), "2026-06-01T08:00:00+00:00");
    EXPECT_EQ(last_run_of("lab", key(*third)), std::nullopt);
    EXPECT_EQ(last_run_of("closed", key(*hidden)), std::nullopt);
    // The two requests are the switch to the team and the refused one to the lab.
    EXPECT_EQ(fake_->requests("POST", "/account/workspaces/switch").size(), 2u) << "no switch to the closed one";
    // The team's backup is recorded in that workspace's own manifest.
    EXPECT_EQ(fake_->manifest(*second).size(), 1u);
}

} // namespace
} // namespace hoardline::flows_test
