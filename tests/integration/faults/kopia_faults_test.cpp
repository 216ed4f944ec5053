// Kopia killed (SIGKILL) after part of its work, and Kopia hanging until the run is cancelled.
#include "backup/backup_commands.hpp"
#include "backup/snapshot_backup.hpp"
#include "common/time.hpp"
#include "db/backup_profiles.hpp"
#include "db/backup_runs.hpp"
#include "integration/faults/fault_fixture.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/kopia_runner.hpp"
#include "kopia/restore_cancel.hpp"
#include "kopia/snapshot_tasks.hpp"
#include "maintenance/deletion_commands.hpp"
#include "maintenance/repository_maintenance.hpp"
#include "operations/backup_operation.hpp"
#include "operations/backup_operation_registry.hpp"
#include "operations/engine_work.hpp"
#include "operations/repository_connection.hpp"
#include "profiles/local_zone.hpp"
#include "profiles/profile_commands.hpp"
#include "profiles/schedule_parts.hpp"
#include "restore/restore_commands.hpp"
#include "runtime/manual_time.hpp"
#include "scheduler/scheduler_tick.hpp"

#include <future>
#include <stop_token>

namespace hoardline::faults_test {
namespace {

using nlohmann::json;

// Selects the command that run() issues and the checks that apply to its outcome.
enum class Work { Backup, Restore, Delete, Maintenance };

struct KilledCase {
    const char* name;
    Work work;
    json fault;
    const char* word;        // an argument of the Kopia run to kill
    const char* error_start; // none: the work was done before Kopia died, and the run says so
    friend void PrintTo(const KilledCase& c, std::ostream* os) { *os << c.name; }
};

// Every test here starts with one finished backup: first_ is its snapshot, source_ the folder it
// came from, and destination_ an empty folder to restore into.
class KopiaFaults : public FaultTest {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        back_up_first();
    }

    // Blocks until the command has ended, so a test that makes Kopia hang has to call it on
    // another thread. Restore and Delete both work on first_, which means that after a successful
    // Delete neither can be repeated.
    Result<JsonValue> run(Work work) {
        switch (work) {
        case Work::Backup:
            return cmd_backup_folder(app_, source_.string(), std::string("/"));
        case Work::Restore:
            return cmd_restore_backup(app_, first_, source_.string(), destination_.string());
        case Work::Delete:
            return cmd_delete_backup(app_, first_);
        case Work::Maintenance:
            return cmd_kopia_maintenance(app_);
        }
        // Reached only by a value outside the enumeration, since each named case returns.
        return fail("unknown work");
    }

    // The first backup still restores to the same bytes.
    void expect_first_backup_restores() {
        auto again = temp_.path() / "restore-again";
        fs::create_directories(again);
        ::unsetenv(std::string(kopia_standin::layout::FAULT_ENV).c_str());
        auto restored = cmd_restore_backup(app_, first_, source_.string(), again.string());
        ASSERT_TRUE(restored) << restored.error().message();
        EXPECT_EQ(bytes_of(again / "Docs" / "a.txt"), "alpha bytes");
        // The length is given because the content begins with a zero byte, at which a plain C
        // string would end: three control bytes plus the four letters of "beta" make 7.
        EXPECT_EQ(bytes_of(again / "Docs" / "sub" / "b.bin"), std::string("\0\1\2beta", 7));
    }
};

class KopiaKilled : public KopiaFaults, public ::testing::WithParamInterface<KilledCase> {};

// Runs the command on a second thread, waits until Kopia hangs with part of its work done, kills
// it, and then compares the answer, the catalogue, the repository and the restore target. Except
// after a deletion, it finishes by restoring the first backup and running the same command again
// without the fault.
TEST_P(KopiaKilled, AfterPartOfItsWorkLeavesCatalogueRepositoryAndTargetConsistent) {
    const KilledCase& c = GetParam();
    kopia_fault(json::array({c.fault}));
    auto running = std::async(std::launch::async, [this, &c] { return run(c.work); });
    // Waiting for the hang comes first, because the repository and the target may only be
    // inspected once Kopia has done its part and stands still.
    ASSERT_TRUE(hung_kopia(c.word));
    // The fault strikes after Kopia did part of its work, so there is something to be left behind.
    switch (c.work) {
    case Work::Backup:
        // Two are the fixture's first backup and the one just saved, which the catalogue must not
        // keep after the kill.
        EXPECT_EQ(repository_snapshots().size(), 2u) << "Kopia saved the new snapshot";
        break;
    case Work::Restore:
        EXPECT_FALSE(fs::is_empty(destination_)) << "Kopia wrote part of the tree";
        break;
    case Work::Delete:
        EXPECT_TRUE(repository_snapshots().empty()) << "Kopia removed the snapshot";
        break;
    case Work::Maintenance:
        break;
    }
    // The command is still waiting for Kopia at this point, so the kill has to come before the
    // result is fetched.
    kill_hung_kopia(c.word);
    auto outcome = running.get();

    // Only the deletion has no expected error: its snapshot was gone before the hang, so the
    // command has to report success although Kopia died.
    if (c.error_start == nullptr) {
        EXPECT_TRUE(outcome) << outcome.error().full_text();
    } else {
        ASSERT_FALSE(outcome) << "a killed Kopia was reported as success";
        EXPECT_TRUE(outcome.error().message().starts_with(c.error_start)) << outcome.error().message();
    }
    expect_catalogue_matches_repository();
    expect_no_restore_leftovers(destination_);
    // Stricter than the check for temporary folders: the one file that the restore case had
    // already written must be gone as well, and the other commands never had a reason to write
    // here.
    EXPECT_TRUE(fs::is_empty(destination_)) << "a half-restored target was left";
    expect_store_intact();
    switch (c.work) {
    case Work::Backup:
        EXPECT_EQ(stages().back(), "error");
        // The fixture's own backup accounts for the first of the two jobs, so the killed run is
        // the last. The restore case below can compare the whole list, as no restore ran before
        // it.
        EXPECT_EQ(final_jobs("backup", 2).back(), "failed/backup_failed");
        EXPECT_EQ(notification_types().back(), "backup_failure");
        // Together with the comparison of catalogue and repository above, this shows that the
        // snapshot Kopia had saved was taken out of the repository again.
        EXPECT_EQ(catalogue_snapshots(), (std::set<std::string>{first_}));
        break;
    case Work::Restore:
        EXPECT_EQ(stages("restore-progress").back(), "error");
        EXPECT_EQ(final_jobs("restore"), (Texts{"failed/restore_failed"}));
        EXPECT_EQ(notification_types().back(), "restore_failure");
        break;
    case Work::Delete:
    case Work::Maintenance:
        break;
    }
    // The deletion case ends here, because first_ no longer exists to be restored or deleted a
    // second time.
    if (c.work == Work::Delete) {
        EXPECT_TRUE(catalogue_snapshots().empty());
        return;
    }
    expect_first_backup_restores();
    // Nothing the killed run held stays in the way of the next one.
    ::unsetenv(std::string(kopia_standin::layout::FAULT_ENV).c_str());
    // Uses the same app object, so a lock or a registered operation left behind by the killed run
    // would show up here as a failure.
    auto next = run(c.work);
    EXPECT_TRUE(next) << next.error().full_text();
    expect_catalogue_matches_repository();
}

// Each rule names the Kopia command and the point where it hangs, and the word after it finds that
// run in the log: a "snapshot create" run is recognised by its argument "create". The restore
// hangs after 1 file while the source holds at least two, so the tree is certain to be incomplete.
INSTANTIATE_TEST_SUITE_P(Faults, KopiaKilled,
                         ::testing::Values(KilledCase{"SnapshotCreateAfterSaving",
                                                      Work::Backup,
                                                      {{"cmd", "snapshot create"}, {"hangAfterSave", true}},
                                                      "create",
                                                      "Kopia snapshot create failed"},
                                           KilledCase{"RestoreAfterOneFile",
                                                      Work::Restore,
                                                      {{"cmd", "restore"}, {"hangAfterFiles", 1}},
                                                      "restore",
                                                      "Kopia restore failed"},
                                           KilledCase{"SnapshotDeleteAfterRemovingTheManifest",
                                                      Work::Delete,
                                                      {{"cmd", "snapshot delete"}, {"hangAfterDelete", true}},
                                                      "delete",
                                                      nullptr},
                                           KilledCase{"MaintenanceAfterItsCollectionPass",
                                                      Work::Maintenance,
                                                      {{"cmd", "maintenance run"}, {"hangAfterCollection", true}},
                                                      "maintenance",
                                                      "Kopia"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sign-out that stops a deletion once Kopia has removed the snapshot: the catalogue follows the repository and the
// deletion says it is done, not stopped.
TEST_F(KopiaFaults, ADeletionStoppedBySignOutAfterKopiaRemovedTheSnapshotLeavesNoEntry) {
    // The same hang as in the killed deletion, but here the run is ended through the sign-out path
    // and not by a signal from the test.
    kopia_fault(json::array({{{"cmd", "snapshot delete"}, {"hangAfterDelete", true}}}));
    auto running = std::async(std::launch::async, [this] { return run(Work::Delete); });
    ASSERT_TRUE(hung_kopia("delete"));
    ASSERT_TRUE(repository_snapshots().empty()) << "Kopia removed the snapshot";
    // The deletion must still be hanging when the tasks are collected. The fixture's backup has
    // already finished, so exactly one task is expected.
    auto tasks = sign_out_engine_tasks(*app_.engine->operations);
    ASSERT_EQ(tasks.size(), 1u) << "the deletion is registered for sign-out to stop";
    EXPECT_TRUE(cancel_operation_for_sign_out(*tasks.front()));

    // Success is required even though the run was cancelled, since the snapshot was already
    // removed when the stop arrived.
    auto outcome = running.get();
    EXPECT_TRUE(outcome) << outcome.error().full_text();
    EXPECT_TRUE(catalogue_snapshots().empty()) << "the catalogue lists a snapshot the repository no longer has";
    expect_catalogue_matches_repository();
}

// Runs noted in the store as an earlier start left them: at the next backup's connect, an abandoned run's snapshot
// the catalogue lacks is deleted, one it lists stays, and a run still under way is not touched.
TEST_F(KopiaFaults, NextBackupRemovesOnlyWhatAnAbandonedRunLeftUnlisted) {
    // The two runs get the same kind of snapshot, absent from the catalogue; only the abandoned
    // flag in their notes tells them apart.
    constexpr std::string_view UNLISTED_RUN = "0d4f7a1e-2b3c-4d5e-8f90-a1b2c3d4e5f6";
    constexpr std::string_view LIVE_RUN = "7e8f9a0b-1c2d-4e3f-9a4b-5c6d7e8f9a0b";
    auto context = signed_in_backup_context(*app_.state);
    ASSERT_TRUE(context) << context.error().full_text();
    // Connects before this test writes its notes, so the clean-up under test happens in the later
    // backup and not here. The session and password are reused for the direct Kopia calls below.
    auto connected = connect_repository(app_, *context, "backup", std::nullopt, nullptr);
    ASSERT_TRUE(connected) << connected.error().full_text();
    // No stop is ever requested; it exists to supply the token that a Kopia run takes.
    std::stop_source never;
    // A snapshot Kopia saved for the run, as a run the program did not live to finish leaves it: unlisted.
    auto save_unlisted = [&](std::string_view run_id) {
        // Calling the task directly skips the backup command, so the repository gains a snapshot
        // for which the catalogue has no entry. The run id passed here is the one noted in the
        // store later, which ties the note to its snapshot.
        auto made = snapshot_create_task(kopia_host(app_), {source_.string()}, "manual", std::nullopt, run_id,
                                         connected->password.view(), connected->session,
                                         KopiaRunControl{never.get_token(), {}});
        EXPECT_FALSE(made.failure) << made.failure->full_text();
        return made.saved.empty() ? std::string() : made.saved.front().id;
    };
    const std::string unlisted = save_unlisted(UNLISTED_RUN);
    const std::string live = save_unlisted(LIVE_RUN);
    // The first backup's run, killed after its catalogue entry was written but before its note was dropped.
    auto all = run_kopia(kopia_host(app_), {"snapshot", "list", "--all", "--json"}, connected->password.view(),
                         connected->session);
    ASSERT_TRUE(all && all->exit_code == 0);
    // The first backup chose its own run id, so it has to be read back from the tag on its
    // snapshot before a note can refer to it.
    std::string first_run;
    for (const auto& snapshot : json::parse(all->stdout_bytes)) {
        if (snapshot["id"] == first_) {
            first_run = snapshot["tags"]["tag:hoardline-run"].get<std::string>();
        }
    }
    ASSERT_FALSE(first_run.empty());
    {
        // The lock is held for this block only and is released before the backup command below
        // needs the state.
        auto locked = app_.state->lock();
        using Noted = std::pair<std::string, bool>;
        // The three notes cover the three outcomes: abandoned and unlisted is deleted, abandoned
        // but listed stays, and not abandoned stays although it is unlisted.
        for (const auto& [run_id, abandoned] :
             {Noted{UNLISTED_RUN, true}, Noted{first_run, true}, Noted{LIVE_RUN, false}}) {
            ASSERT_TRUE(
                record_unfinished_backup(locked->store, UnfinishedBackup{.run_id = run_id,
                                                                         .owner_account = context->owner_account,
                                                                         .sources = source_.string(),
                                                                         .started_at = "2026-06-01T08:00:00Z",
                                                                         .abandoned = abandoned}));
        }
    }
    // Confirms the starting point, so that a snapshot missing later was removed by the next backup
    // and not lost during the preparation.
    ASSERT_EQ(repository_snapshots(), (std::set<std::string>{first_, unlisted, live}));

    auto next = cmd_backup_folder(app_, source_.string(), std::string("/"));
    ASSERT_TRUE(next) << next.error().full_text();
    // Starts from the catalogue after the new backup, which holds first_ and the new snapshot, and
    // adds the live run's unlisted one. The repository must equal that set, so the abandoned run's
    // snapshot may not appear in it.
    std::set<std::string> expected = catalogue_snapshots();
    EXPECT_TRUE(expected.contains(first_)) << "a listed snapshot was taken away";
    expected.insert(live);
    EXPECT_EQ(repository_snapshots(), expected) << "the abandoned run's unlisted snapshot stays";
    Texts runs;
    {
        auto locked = app_.state->lock();
        auto noted = locked->store.prepare("SELECT run_id FROM unfinished_backups");
        ASSERT_TRUE(noted);
        // Both abandoned notes must be gone, including the one whose snapshot was kept, and the
        // backup that just finished must not leave a note of its own.
        while (noted->step() == Step::Row) {
            runs.push_back(*noted->text(0));
        }
    }
    EXPECT_EQ(runs, Texts{std::string(LIVE_RUN)}) << "only the run under way stays noted";
}

// A scheduled run whose Kopia is killed after saving: nothing stays in the repository, and the profile says why
// and when it tries again; its notice goes out.
TEST_F(KopiaFaults, ScheduledRunKilledIsRolledBackAndTheProfileSaysWhy) {
    // Time stands at 08:00:00 until the test moves it. The schedule parts are replaced before the
    // profile is created, so its first due time is worked out from this clock, and the UTC zone
    // makes "08:01" mean the same minute as on the clock.
    auto clock = std::make_shared<ManualClock>(*parse_rfc3339("2026-06-01T08:00:00Z"));
    app_.engine->schedules = make_schedule_parts(clock, find_time_zone("UTC"));
    auto made = cmd_create_profile(*app_.state, *app_.engine,
                                   ProfileInput{.name = "Docs",
                                                .source_path = source_.string(),
                                                .schedule = R"({"times":["08:01"],"intervalDays":1})"});
    ASSERT_TRUE(made) << made.error().full_text();
    const std::string id = (*made)["id"].get<std::string>();
    kopia_fault(json::array({{{"cmd", "snapshot create"}, {"hangAfterSave", true}}}));
    // Sixty seconds bring the clock to 08:01:00, exactly the scheduled time, so the next tick
    // finds the profile due.
    clock->advance(std::chrono::seconds(60));
    // The tick stays inside the backup while Kopia hangs, so it needs its own thread; the kill
    // below waits for the hang by itself.
    auto ticking = std::async(std::launch::async, [this] { return scheduler_tick(app_); });
    kill_hung_kopia("create");
    // A failed backup does not fail the tick: the failure is recorded on the profile, which the
    // checks below read.
    Status ticked = ticking.get();
    EXPECT_TRUE(ticked) << ticked.error().full_text();

    expect_catalogue_matches_repository();
    EXPECT_EQ(catalogue_snapshots(), (std::set<std::string>{first_}));
    // The profile is looked up by id and owner, the owner being the account's email joined with
    // its service id. The temporary lock lasts until the load has returned.
    auto profile = load_backup_profile(app_.state->lock()->store, id,
                                       fmt::format("ann@example.com::service:{}", account_.service_id));
    ASSERT_TRUE(profile) << profile.error().full_text();
    EXPECT_EQ(profile->plan.schedule_state, "retrying");
    // This was the first attempt, so one retry is counted; a killed Kopia is classed as temporary,
    // which is why the state is retrying.
    EXPECT_EQ(profile->plan.retry_count, 1u);
    ASSERT_TRUE(profile->plan.last_error);
    EXPECT_TRUE(profile->plan.last_error->starts_with("Kopia snapshot create failed")) << *profile->plan.last_error;
    EXPECT_EQ(profile->plan.last_error_code, "temporary_operation_failure");
    // The notice may arrive after the tick has returned, so it is polled for before its type is
    // read.
    EXPECT_TRUE(test_support::eventually([&] { return notification_types().size() >= 1; }));
    EXPECT_EQ(notification_types().back(), "backup_failure");
    expect_store_intact();
}

} // namespace
} // namespace hoardline::faults_test
