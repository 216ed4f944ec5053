/*
 * Runs whole backups through success, failure and sign-out, and checks that the stages, the final
 * job, the catalogue and the Kopia repository agree afterwards. Faults and slow or failing routes
 * are scripted first, then the backup starts on another thread. A sign-out test waits until the
 * run is registered and has reached the wanted point, and only then cancels it through its
 * operation. The rule behind most checks is that a backup which does not commit removes what it
 * saved, and that a clean-up which fails leaves a trace.
 */
#include "auth/auth_registration.hpp"
#include "backup/backup_registration.hpp"
#include "backup/snapshot_backup.hpp"
#include "maintenance/snapshot_deletion.hpp"
#include "operations/backup_operation.hpp"
#include "operations/backup_operation_registry.hpp"
#include "operations/operations_registration.hpp"
#include "operations/sign_out.hpp"
#include "runtime/engine_lock.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/flow_fixture.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <ostream>
#include <thread>

namespace hoardline::flows_test {
namespace {

using Stages = std::vector<std::string>;

class SnapshotBackup : public FlowTest {
protected:
    std::future<Result<std::string>> start_backup(std::string folder = "docs") {
        return start_backup_of({source_folder().string()}, std::move(folder));
    }

    // The paths and the folder move into the task, so the run does not depend on the caller's
    // arguments after this returns. The future's destructor waits for the run, which keeps the
    // fixture alive for it.
    std::future<Result<std::string>> start_backup_of(std::vector<std::string> paths, std::string folder = "docs") {
        return std::async(std::launch::async, [this, paths = std::move(paths), folder = std::move(folder)] {
            return run_quick_backup(app_, paths, "manual", folder);
        });
    }

    // A second folder to back up beside the first.
    std::string other_folder() {
        auto dir = temp_.path() / "source" / "Other";
        std::filesystem::create_directories(dir);
        // The temporary stream closes at the end of this statement, so the file is fully written
        // before a backup can read it.
        std::ofstream(dir / "c.txt", std::ios::binary) << "gamma";
        return dir.string();
    }

    // The registered backup, once it is there (bounded wait).
    BackupOperationPtr registered_operation() {
        // Takes the first entry of the registry, so it suits tests with a single backup under way.
        // If the wait runs out it returns null, and callers have to check for that before using
        // the operation.
        BackupOperationPtr found;
        test_support::eventually([&] {
            auto& registry = *app_.engine->operations;
            std::lock_guard lock(registry.mutex);
            if (!registry.operations.empty()) {
                found = registry.operations.begin()->second;
            }
            return found != nullptr;
        });
        if (!found) {
            // ADD_FAILURE is used because the ASSERT macros cannot stand in a function that
            // returns a value.
            ADD_FAILURE() << "no backup was registered";
        }
        return found;
    }

    // A time-out leaves only this helper. The failure is recorded, but the calling test goes on to
    // its next line.
    void wait_for(const std::function<bool()>& ready) {
        ASSERT_TRUE(test_support::eventually(ready, std::chrono::seconds(20)));
    }
};

TEST_F(SnapshotBackup, SuccessFilesTheSnapshotAndReportsDone) {
    auto id = start_backup("docs\\2024").get();
    ASSERT_TRUE(id) << id.error().full_text();

    EXPECT_EQ(stages(), (Stages{"compressing", "uploading", "done"}));
    auto entries = manifest();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["id"], *id);
    // The folder was given as "docs\2024": the backslash became a slash and a leading slash was
    // added.
    EXPECT_EQ(entries[0]["folder"], "/docs/2024");
    EXPECT_EQ(entries[0]["trigger"], "manual");
    EXPECT_EQ(final_jobs("backup"), (Stages{"succeeded"}));
    // The id in the last event is not the snapshot id that the call returns, so the two must not
    // be mixed up.
    EXPECT_NE(last_event()["id"], *id);

    auto& registry = *app_.engine->operations;
    std::lock_guard lock(registry.mutex);
    EXPECT_TRUE(registry.operations.empty());
}

// The ".." step makes the folder invalid. It is refused before the run shows itself anywhere, so
// there is no stage to close and no job to finish.
TEST_F(SnapshotBackup, InvalidFolderFailsBeforeAnyEventOrJob) {
    auto id = start_backup("docs/../x").get();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), "Invalid backup folder path");
    EXPECT_TRUE(stages().empty());
    EXPECT_TRUE(final_jobs("backup", 0).empty());
}

TEST_F(SnapshotBackup, SignOutAfterKopiaSavedRemovesTheSnapshot) {
    // Kopia has saved and printed the snapshot when the sign-out kills it.
    kopia_fault(nlohmann::json::array({{{"cmd", "snapshot create"}, {"hangAfterSave", true}}}));
    auto running = start_backup();
    BackupOperationPtr operation = registered_operation();
    ASSERT_TRUE(operation);
    ASSERT_TRUE(kopia_hung("create"));
    // Shows that the snapshot was really there before the cancel; otherwise the empty repository
    // below would prove nothing.
    ASSERT_EQ(repository_snapshots().size(), 1u);
    ASSERT_TRUE(cancel_operation_for_sign_out(*operation));
    // Sign-out takes the engine as soon as the run is finished: its permit must already be gone.
    wait_operation_finished(*operation);
    EXPECT_TRUE(app_.engine->lock->try_exclusive().has_value()) << "the finished run still held the engine";

    auto id = running.get();
    ASSERT_FALSE(id);
    // The error keeps how Kopia ended, here by signal 9, behind the cancel prefix.
    EXPECT_EQ(id.error().message(), "BACKUP_CANCELLED: Kopia backup stopped (process status: signal: 9 (SIGKILL))");
    EXPECT_EQ(stages(), (Stages{"compressing", "uploading", "cancelled"}));
    EXPECT_TRUE(repository_snapshots().empty());
    EXPECT_TRUE(manifest().empty());
    EXPECT_EQ(kopia_runs("delete"), 1u);
    EXPECT_EQ(final_jobs("backup"), (Stages{"cancelled/user_logout"}));
    // A clean-up that worked leaves no stop error, so the sign-out has nothing to report.
    EXPECT_FALSE(operation->stop_error.has_value());
}

// Past its commit point a backup still holds the engine while it asks the service for retention; a confirmed
// sign-out waits for it rather than refusing.
TEST_F(SnapshotBackup, SignOutWaitsForACommittedBackupStillAskingForRetention) {
    // The first request is the check before the backup; the second comes after the commit.
    fake_->script_route("POST", "/backup/enforce-retention",
                        fake::RouteScript{.delay = std::chrono::milliseconds(1500), .nth_call = 2});
    auto running = start_backup();
    BackupOperationPtr operation = registered_operation();
    ASSERT_TRUE(operation);
    // Once the second request has been recorded, the run is inside the 1500 ms delay: committed,
    // but not finished.
    wait_for([&] { return fake_->requests("POST", "/backup/enforce-retention").size() == 2; });
    ASSERT_TRUE(operation_committed(*operation));
    auto preparation = prepare_logout(*app_.engine->operations);
    ASSERT_TRUE(preparation) << preparation.error().full_text();
    EXPECT_TRUE(preparation->active_backups.empty()) << "a committed backup is not listed";

    // The token from the preparation is what the sign-out is confirmed with.
    auto signed_out = logout(*app_.state, *app_.engine, preparation->token);
    ASSERT_TRUE(signed_out) << signed_out.error().full_text();
    EXPECT_EQ(signed_out->cancelled_backups, 0u);
    // Checked before the future is read, so it is the sign-out that did the waiting and not this
    // test.
    EXPECT_TRUE(operation_finished(*operation));
    auto id = running.get();
    ASSERT_TRUE(id) << id.error().full_text();
    EXPECT_EQ(manifest().size(), 1u);
}

// Long backups and short commands have workers of their own, so hung backups may fill theirs
// without holding up a status request or a sign-out.
TEST_F(SnapshotBackup, ShortCommandsAndSignOutAnswerWhileMoreBackupsHangThanThereAreWorkers) {
    ASSERT_TRUE(register_backup_commands(*registry_));
    ASSERT_TRUE(register_operations_commands(*registry_));
    ASSERT_TRUE(register_auth_commands(*registry_));
    kopia_fault(nlohmann::json::array({{{"cmd", "snapshot create"}, {"hangAfterSave", true}}}));
    const Dispatcher dispatch = dispatcher();
    const std::size_t running = app_.long_operations->worker_count();
    // Held by pointer, so that each slot keeps its address while the vector grows and its reply is
    // outstanding.
    std::vector<std::unique_ptr<test_support::AnswerSlot>> backups;
    // One more than both pools have together. With 4 command workers and 2 long ones that makes 7
    // backups, enough to block the status request if backups could take command workers too.
    for (std::size_t i = 0; i < app_.commands->worker_count() + running + 1; ++i) {
        backups.push_back(std::make_unique<test_support::AnswerSlot>());
        const nlohmann::json args{{"path", source_folder().string()}, {"folder", "docs" + std::to_string(i)}};
        dispatch.invoke("cmd_backup_folder", args.dump(), backups.back()->reply());
    }
    // Just as many backups register as there are long workers. The rest wait their turn and are
    // not in the registry yet.
    wait_for([&] {
        auto& registry = *app_.engine->operations;
        std::lock_guard lock(registry.mutex);
        return registry.operations.size() == running;
    });

    test_support::AnswerSlot status;
    dispatch.invoke("cmd_get_auth_status", "{}", status.reply());
    const CommandAnswer answered = status.wait();
    EXPECT_TRUE(answered.ok) << answered.body;

    const CommandAnswer prepared = call("cmd_prepare_logout", "{}");
    ASSERT_TRUE(prepared.ok) << prepared.body;
    const nlohmann::json preparation = nlohmann::json::parse(prepared.body);
    EXPECT_EQ(preparation["activeBackups"].size(), running);
    // Sent without waiting for the answer, so that the fallback below can still free the workers
    // if the status request got none.
    test_support::AnswerSlot signed_out;
    dispatch.invoke("cmd_logout", nlohmann::json{{"logoutToken", preparation["token"]}}.dump(), signed_out.reply());
    if (!status.answered()) {
        // Every worker is held by a hung backup: stop them here so that the suite can go on.
        std::vector<BackupOperationPtr> hung;
        {
            // The operations are copied out first, so the registry's lock is not held while they
            // are cancelled.
            auto& registry = *app_.engine->operations;
            std::lock_guard lock(registry.mutex);
            for (const auto& [id, operation] : registry.operations) {
                hung.push_back(operation);
            }
        }
        for (const BackupOperationPtr& operation : hung) {
            cancel_operation_for_sign_out(*operation);
        }
    }
    const CommandAnswer out = signed_out.wait();
    ASSERT_TRUE(out.ok) << out.body;
    // Only backups that had started count as cancelled; those still queued are refused and do not
    // appear in the number.
    EXPECT_EQ(nlohmann::json::parse(out.body)["cancelledBackups"], running);
    // Waiting for each answer also keeps the slots alive until the last reply has been delivered.
    for (const auto& backup : backups) {
        EXPECT_FALSE(backup->wait().ok) << "stopped by the sign-out, or refused after it";
    }
}

// Kopia saves snapshots and then exits 1, or exits 0 with output that cannot be read: whatever it saved is removed
// again before the run reports the failure.
struct SavedThenFailedCase {
    const char* name;
    nlohmann::json fault;
    // Adds a source that does not exist between two that do.
    bool with_missing_source;
    const char* error_start;
    // How many snapshots Kopia keeps before it fails, and so how many delete runs must follow.
    std::size_t saved;
    // Kopia's own line for the failed source, somewhere in the detail.
    const char* error_part = "";
    friend void PrintTo(const SavedThenFailedCase& c, std::ostream* os) { *os << c.name; }
};

class KopiaFailsAfterSaving : public SnapshotBackup, public ::testing::WithParamInterface<SavedThenFailedCase> {};

TEST_P(KopiaFailsAfterSaving, LeavesNothingBehind) {
    const SavedThenFailedCase& c = GetParam();
    // The case with a missing source has no fault: there Kopia fails by itself.
    if (!c.fault.is_null()) {
        kopia_fault(nlohmann::json::array({c.fault}));
    }
    std::vector<std::string> paths{source_folder().string()};
    if (c.with_missing_source) {
        // The missing folder stands in the middle, so the expected count of 2 also shows that
        // Kopia went on to the third source after the second had failed.
        paths = {source_folder().string(), (temp_.path() / "gone").string(), other_folder()};
    }
    auto id = start_backup_of(paths).get();
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().message().starts_with(c.error_start)) << id.error().message();
    EXPECT_NE(id.error().message().find(c.error_part), std::string::npos) << id.error().message();
    EXPECT_EQ(stages(), (Stages{"compressing", "uploading", "error"}));
    // One delete run for each saved snapshot. Together with the empty repository this shows that
    // the snapshots were saved and then removed, not merely never made.
    EXPECT_EQ(kopia_runs("delete"), c.saved);
    EXPECT_TRUE(repository_snapshots().empty());
    EXPECT_TRUE(manifest().empty());
    EXPECT_EQ(final_jobs("backup"), (Stages{"failed/backup_failed"}));
}

// In the last case Kopia exits with 0 and the failure shows only when its output is read. The
// snapshot must be found and removed even though that output cannot be parsed.
INSTANTIATE_TEST_SUITE_P(
    Cases, KopiaFailsAfterSaving,
    ::testing::Values(SavedThenFailedCase{"AnUnreadableFile",
                                          {{"cmd", "snapshot create"}, {"unreadable", "b.bin"}},
                                          false,
                                          "Kopia snapshot create failed: Found 1 fatal error(s) while snapshotting ",
                                          1},
                      SavedThenFailedCase{"OneSourceOfSeveral", nullptr, true, "Kopia snapshot create failed: ", 2,
                                          "unable to get local filesystem entry"},
                      SavedThenFailedCase{"UnreadableOutputOnSuccess",
                                          {{"cmd", "snapshot create"}, {"partialStdout", 40}, {"exit", 0}},
                                          false,
                                          "Kopia returned invalid snapshot JSON",
                                          1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SnapshotBackup, ManifestFailureRollsTheSnapshotBack) {
    // The upload is tried three times, so calls 1 to 3 must all fail; a gap would let a retry file
    // the entry and the backup succeed.
    for (std::size_t call = 1; call <= 3; ++call) {
        fake_->script_route("POST", "/backup/kopia-manifest",
                            fake::RouteScript{.status = 500, .body = "down", .nth_call = call});
    }
    auto id = start_backup().get();
    ASSERT_FALSE(id);
    // The returned error is the bare rollback text, while the event's message adds the cause after
    // a colon.
    EXPECT_EQ(id.error().message(), MANIFEST_ROLLED_BACK);
    EXPECT_EQ(stages(), (Stages{"compressing", "uploading", "error"}));
    std::string message = last_event()["message"];
    EXPECT_TRUE(
        message.starts_with(std::string(MANIFEST_ROLLED_BACK) + ": Failed to upload Kopia manifest after 3 attempts: "))
        << message;
    EXPECT_TRUE(manifest().empty());
    EXPECT_EQ(kopia_runs("delete"), 1u);
    EXPECT_EQ(final_jobs("backup"), (Stages{"failed/backup_failed"}));
}

TEST_F(SnapshotBackup, CommitRefusedBySignOutRemovesSnapshotAndEntry) {
    // The first upload is slow enough for the sign-out to land while it is under way.
    fake_->script_route("POST", "/backup/kopia-manifest",
                        fake::RouteScript{.delay = std::chrono::milliseconds(400), .nth_call = 1});
    auto running = start_backup();
    BackupOperationPtr operation = registered_operation();
    ASSERT_TRUE(operation);
    // A recorded request means the upload is inside its 400 ms delay, so the cancel comes before
    // the commit.
    wait_for([this] { return !fake_->requests("POST", "/backup/kopia-manifest").empty(); });
    ASSERT_TRUE(cancel_operation_for_sign_out(*operation));

    auto id = running.get();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), BACKUP_CANCELLED_BY_SIGN_OUT);
    EXPECT_EQ(stages(), (Stages{"compressing", "uploading", "cancelled"}));
    // The upload itself is not made to fail, so the entry has to be taken out again along with the
    // snapshot.
    EXPECT_TRUE(manifest().empty());
    EXPECT_EQ(kopia_runs("delete"), 1u);
    EXPECT_EQ(final_jobs("backup"), (Stages{"cancelled/user_logout"}));
    EXPECT_FALSE(operation->stop_error.has_value());
}

TEST_F(SnapshotBackup, RollbackTriesEverySnapshotAndKeepsTheRunsReason) {
    // The catalogue refuses the new entry; while the two snapshots are rolled back, the first one's catalogue
    // read fails as well.
    for (std::size_t call = 1; call <= 3; ++call) {
        fake_->script_route("POST", "/backup/kopia-manifest",
                            fake::RouteScript{.status = 500, .body = "down", .nth_call = call});
    }
    // Routes are scripted by call number: the first catalogue read goes through, and the second is
    // the one made while rolling back the first snapshot.
    fake_->script_route("GET", "/backup/kopia-manifest",
                        fake::RouteScript{.status = 500, .body = "catalogue offline", .nth_call = 2});
    auto id = start_backup_of({source_folder().string(), other_folder()}).get();
    ASSERT_FALSE(id);
    // Why the backup failed, and no word of a rollback that did not happen.
    EXPECT_TRUE(id.error().message().starts_with("Failed to upload Kopia manifest after 3 attempts: "))
        << id.error().message();
    // The event must not claim a rollback either, since one of the two snapshots is still in the
    // repository.
    std::string message = last_event()["message"];
    EXPECT_EQ(message.find(std::string(MANIFEST_ROLLED_BACK)), std::string::npos) << message;
    // The first snapshot's entry could not be removed, so it stays, and no entry is left for a removed snapshot.
    EXPECT_EQ(kopia_runs("delete"), 1u) << "the second snapshot is removed after the first one's cleanup failed";
    // Two snapshots saved and one deleted leave one.
    EXPECT_EQ(repository_snapshots().size(), 1u);
    EXPECT_EQ(final_jobs("backup"), (Stages{"failed/backup_failed"}));

    // The next backup's clean-up removes the snapshot the catalogue does not list.
    auto next = start_backup().get();
    ASSERT_TRUE(next) << next.error().full_text();
    EXPECT_EQ(repository_snapshots().size(), 1u) << "only the new backup's snapshot is left";
    EXPECT_EQ(manifest().size(), 1u);
}

// A sign-out stops the run and its clean-up fails: the run is still a cancelled one, and the sign-out learns of
// what stayed from the operation's stop error.
TEST_F(SnapshotBackup, CleanupThatFailsDuringSignOutStaysACancelAndNamesItsStep) {
    // The second fault makes the deletes fail, so what Kopia saved before the kill cannot be
    // removed.
    kopia_fault(
        nlohmann::json::array({{{"cmd", "snapshot create"}, {"hangAfterSave", true}},
                               {{"cmd", "snapshot delete"}, {"exit", 1}, {"stderr", "ERROR storage offline\n"}}}));
    auto running = start_backup_of({source_folder().string(), other_folder()});
    BackupOperationPtr operation = registered_operation();
    ASSERT_TRUE(operation);
    ASSERT_TRUE(kopia_hung("create"));
    ASSERT_TRUE(cancel_operation_for_sign_out(*operation));

    auto id = running.get();
    ASSERT_FALSE(id);
    // The kind is what marks the run as cancelled; the failed clean-up must not turn it into an
    // ordinary failure.
    EXPECT_EQ(id.error().kind(), ErrorKind::BackupCancelled) << id.error().full_text();
    EXPECT_EQ(stages(), (Stages{"compressing", "uploading", "cancelled"}));
    EXPECT_EQ(operation->stop_error, "Could not remove cancelled Kopia snapshot safely");
    // Both deletes are tried although the first one fails, and both snapshots stay in the
    // repository without a catalogue entry.
    EXPECT_EQ(kopia_runs("delete"), 2u);
    EXPECT_EQ(repository_snapshots().size(), 2u);
    EXPECT_TRUE(manifest().empty());
    EXPECT_EQ(final_jobs("backup"), (Stages{"cancelled/user_logout"}));
}

} // namespace
} // namespace hoardline::flows_test
