/*
 * Drives an operation tracker through whole jobs against a fake service and checks which reports
 * it posts, in what order and with which times. Time is manual: a test waits until the heartbeat
 * sleeps, moves the clock, then waits for the report to be counted. Reports go through a runner
 * that executes them on the calling thread, and the posted bodies are read back from the fake.
 * Finished backups are also handed to a callback, which the fixture records. Parameterized tests
 * at the end cover that handoff and the word for each listed phase.
 */
#include "api/operation_tracker.hpp"
#include "common/time.hpp"
#include "runtime/manual_time.hpp"
#include "support/testing/fake_service_fixture.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>

namespace hoardline {
namespace {

using namespace std::chrono_literals;

// Runs each report at once on the caller's thread and counts them, so a test can wait for the Nth.
class CountingRunner final : public BackgroundRunner {
public:
    // The job runs before the count goes up, so a waiter that sees N knows that N reports have
    // returned and can be read from the fake. It runs outside the lock, so a slow report does not
    // block a waiter or a report from another thread.
    void run(std::move_only_function<void()> job) override {
        job();
        {
            // The inner block releases the mutex before the notify, so a woken waiter can take it
            // at once.
            std::lock_guard lock(mutex_);
            ++done_;
        }
        changed_.notify_all();
    }
    // The count is a total since the fixture was built, not the number of new reports. It returns
    // at once if the total is already reached, and it has no time limit, so a number set too high
    // hangs the test.
    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_ >= count; });
    }

private:
    // Guards done_, which the heartbeat's thread raises while the test thread waits on it.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t done_ = 0;
};

// One call of the backup_health callback, copied so that the test can look at it after the tracker
// has moved on.
struct HandedOff {
    std::string owner;
    OrganizationBackupHeartbeat event;
};

class Tracker : public test_support::FakeServiceTest {
protected:
    // The tracker gets pointers into the fixture and a callback that captures it, so a tracker
    // must not outlive the fixture. Trackers that are locals of a test body meet this.
    TrackerEnvironment environment() {
        return TrackerEnvironment{.clock = &clock,
                                  .sleeper = &sleeper,
                                  .runner = &runner,
                                  .backup_health = [this](const ApiClient&, const std::string& owner,
                                                          const OrganizationBackupHeartbeat& event) {
                                      handed_off.push_back({owner, event});
                                  }};
    }
    // Job id and trigger are the same in every test, so expected bodies can spell out "job-1" and
    // "manual". Without an owner no backup health is handed off.
    OperationTracker start(const ApiClient& api, std::string kind, std::optional<std::string> owner = {}) {
        return operation_tracker_start(api, "job-1", std::move(kind), "manual", std::move(owner), environment());
    }
    // Lets the heartbeat sleep out one period and waits for the report it sends.
    void beat(std::size_t reports_after) {
        // The heartbeat must be asleep before the clock moves, so that the 60 s count towards its
        // sleep. The last wait then holds the test until the report is out, as it is sent from
        // another thread.
        clock.wait_for_sleepers(1);
        clock.advance(60s);
        runner.wait_for(reports_after);
    }
    // Bodies come in the order the fake lists them, so index 0 is the start report and the last
    // one is the final report.
    std::vector<JsonValue> reports() {
        std::vector<JsonValue> bodies;
        for (const auto& sent : fake.requests("POST", "/engine/jobs")) {
            bodies.push_back(JsonValue::parse(sent.body));
        }
        return bodies;
    }

    // The sleeper is built from the clock, and members are built in declaration order, so the
    // clock has to stay above it.
    ManualClock clock{*parse_rfc3339("2026-03-01T10:00:00Z")};
    ManualSleeper sleeper{clock, ManualSleepMode::WaitForAdvance};
    CountingRunner runner;
    std::vector<HandedOff> handed_off;
};

TEST_F(Tracker, StartTwoHeartbeatsAndFinishOver150Seconds) {
    const ApiClient api = signed_in_client();
    OperationTracker tracker = start(api, "backup");
    // The start report has to be counted first, because the numbers given to beat() are totals
    // that include it: 1 for the start, 2 and 3 for the two heartbeats.
    runner.wait_for(1);
    beat(2);
    beat(3);
    // Waits until the second heartbeat is asleep again. The 30 s then cover half of its next
    // period, so no third heartbeat is sent and the finish at 10:02:30 makes the fourth post.
    clock.wait_for_sleepers(1);
    clock.advance(30s);
    operation_tracker_finish(tracker, JobStatus::Succeeded, JobPhase::Completed, 1024, 3, std::nullopt, std::nullopt);

    const auto sent = fake.requests("POST", "/engine/jobs");
    ASSERT_EQ(sent.size(), 4u);
    // The clock has not moved yet, so occurredAt equals startedAt. In later reports only
    // occurredAt advances.
    EXPECT_EQ(sent[0].body, R"({"bytes":null,"completedAt":null,"errorCode":null,"errorMessage":null,"files":null,)"
                            R"("jobId":"job-1","kind":"backup","occurredAt":"2026-03-01T10:00:00+00:00",)"
                            R"("stage":"starting","startedAt":"2026-03-01T10:00:00+00:00","status":"running",)"
                            R"("trigger":"manual"})");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    const auto bodies = reports();
    EXPECT_EQ(bodies[1].at("occurredAt"), "2026-03-01T10:01:00+00:00");
    EXPECT_EQ(bodies[1].at("stage"), "starting");
    EXPECT_EQ(bodies[2].at("occurredAt"), "2026-03-01T10:02:00+00:00");
    EXPECT_EQ(sent[3].body, R"({"bytes":1024,"completedAt":"2026-03-01T10:02:30+00:00","errorCode":null,)"
                            R"("errorMessage":null,"files":3,"jobId":"job-1","kind":"backup",)"
                            R"("occurredAt":"2026-03-01T10:02:30+00:00","stage":"completed",)"
                            R"("startedAt":"2026-03-01T10:00:00+00:00","status":"succeeded","trigger":"manual"})");
    EXPECT_TRUE(tracker.finished());
}

TEST_F(Tracker, HeartbeatReportsTheLastPhase) {
    const ApiClient api = signed_in_client();
    OperationTracker tracker = start(api, "restore");
    // A phase change is reported at once, without waiting for the next heartbeat. The five posts
    // are the start, authorization, a heartbeat that repeats authorization, snapshot_restore and
    // the final one.
    operation_tracker_set_phase(tracker, JobPhase::Authorization);
    runner.wait_for(2);
    beat(3);
    operation_tracker_set_phase(tracker, JobPhase::SnapshotRestore);
    operation_tracker_finish(tracker, JobStatus::Cancelled, JobPhase::Cancelled, std::nullopt, std::nullopt,
                             "user_logout", "Stopped by sign-out.");
    // Once the tracker has finished, a new phase is ignored: no sixth report goes out and phase()
    // stays "cancelled".
    operation_tracker_set_phase(tracker, JobPhase::ManifestSync);

    const auto bodies = reports();
    ASSERT_EQ(bodies.size(), 5u);
    EXPECT_EQ(bodies[1].at("stage"), "authorization");
    EXPECT_EQ(bodies[1].at("status"), "running");
    EXPECT_EQ(bodies[2].at("stage"), "authorization");
    EXPECT_EQ(bodies[3].at("stage"), "snapshot_restore");
    EXPECT_EQ(bodies[4].at("status"), "cancelled");
    EXPECT_EQ(bodies[4].at("errorCode"), "user_logout");
    // Only one heartbeat period has passed, so the job ends 60 s after its start.
    EXPECT_EQ(bodies[4].at("completedAt"), "2026-03-01T10:01:00+00:00");
    EXPECT_EQ(tracker.phase(), "cancelled");
}

TEST_F(Tracker, DroppedUnfinishedReportsOperationFailed) {
    const ApiClient api = signed_in_client();
    {
        // The end of this block destroys a tracker that was never finished, and its destructor
        // sends the final report. That report keeps the last phase as its stage and builds the
        // message from kind and phase, here "backup" and "snapshot_create".
        OperationTracker tracker = start(api, "backup");
        operation_tracker_set_phase(tracker, JobPhase::SnapshotCreate);
    }
    const auto bodies = reports();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[2].at("status"), "failed");
    EXPECT_EQ(bodies[2].at("stage"), "snapshot_create");
    EXPECT_EQ(bodies[2].at("errorCode"), "operation_failed");
    EXPECT_EQ(bodies[2].at("errorMessage"), "Backup failed while creating the encrypted snapshot.");
    EXPECT_EQ(bodies[2].at("completedAt"), "2026-03-01T10:00:00+00:00");
    EXPECT_EQ(bodies[2].at("bytes"), nullptr);
}

TEST_F(Tracker, OnlyOneFinalReport) {
    const ApiClient api = signed_in_client();
    {
        OperationTracker tracker = start(api, "maintenance");
        // The first ending wins. The finish, the second fail and the destructor at the end of the
        // block add nothing, which leaves the start report and one failure.
        operation_tracker_fail(tracker, "backup_failed");
        operation_tracker_finish(tracker, JobStatus::Succeeded, JobPhase::Completed, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt);
        operation_tracker_fail(tracker, "again");
    }
    const auto bodies = reports();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1].at("errorMessage"), "Repository maintenance failed while startup.");
}

TEST_F(Tracker, FailWithErrorSpotsTheSourceQuotaInACause) {
    const ApiClient api = signed_in_client();
    OperationTracker quota = start(api, "delete");
    operation_tracker_set_phase(quota, JobPhase::ManifestSync);
    // The quota error sits beneath the context message "Manifest upload failed". It still replaces
    // the caller's code "backup_failed" and the kind-and-phase sentence, while the byte count of 5
    // is passed on.
    operation_tracker_fail_with_error(
        quota, "backup_failed",
        Error(ErrorKind::SourceQuotaExceeded, "Backup data allowance exceeded").context("Manifest upload failed"), 5,
        1);
    OperationTracker plain = start(api, "delete");
    operation_tracker_set_phase(plain, JobPhase::ManifestSync);
    // A plain error whose text merely resembles the quota code is not taken for one, so the
    // caller's code and the usual sentence stay.
    operation_tracker_fail_with_error(plain, "backup_failed", Error("source_quota_exceeded (lower case)"));

    const auto bodies = reports();
    // Two trackers post to one fake, three reports each. The first has ended before the second
    // starts, so indexes 0 to 2 belong to quota and 3 to 5 to plain.
    ASSERT_EQ(bodies.size(), 6u);
    EXPECT_EQ(bodies[2].at("errorCode"), "source_quota_exceeded");
    EXPECT_EQ(bodies[2].at("errorMessage"), "Backup could not be committed because the workspace source-data "
                                            "allowance would be exceeded after retention.");
    EXPECT_EQ(bodies[2].at("bytes"), 5);
    EXPECT_EQ(bodies[5].at("errorCode"), "backup_failed");
    EXPECT_EQ(bodies[5].at("errorMessage"), "Backup deletion failed while synchronizing backup metadata.");
}

TEST_F(Tracker, SignedOutClientSendsNothing) {
    const ApiClient api = client();
    OperationTracker tracker = start(api, "backup");
    // The runner still gets its jobs when nobody is signed in, so the totals go on counting:
    // start, heartbeat, failure. Only the requests are missing, and the tracker finishes as usual.
    beat(2);
    operation_tracker_fail(tracker, "backup_failed");
    runner.wait_for(3);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(tracker.finished());
}

// A case's status word as the tracker takes it.
JobStatus status_of(std::string_view text) {
    // Searches by the tracker's own status text, so no second table of words has to be kept in
    // step. An unknown word marks the test as failed but still returns a value, since ADD_FAILURE
    // does not leave the function.
    for (JobStatus status : {JobStatus::Running, JobStatus::Succeeded, JobStatus::Failed, JobStatus::Cancelled}) {
        if (job_status_text(status) == text) {
            return status;
        }
    }
    ADD_FAILURE() << "no job status " << text;
    return JobStatus::Failed;
}

struct HandoffCase {
    std::string name;
    std::string kind;
    std::string status;
    std::optional<std::string> owner;
    bool handed_off;

    friend void PrintTo(const HandoffCase& c, std::ostream* os) { *os << c.name; }
};

// Tracker already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second testing::Test base.
class BackupHealth : public Tracker, public testing::WithParamInterface<HandoffCase> {};

TEST_P(BackupHealth, OnlyFinishedBackupsOfAnOwner) {
    const auto& c = GetParam();
    const ApiClient api = signed_in_client();
    OperationTracker tracker = start(api, c.kind, c.owner);
    // The 5 s set the finish time apart from the start time, so the expected 10:00:05 can only
    // come from the finish.
    clock.advance(5s);
    operation_tracker_finish(tracker, status_of(c.status), JobPhase::Completed, std::nullopt, std::nullopt,
                             c.status == "failed" ? std::optional<std::string>("backup_failed") : std::nullopt,
                             c.status == "failed" ? std::optional<std::string>("It broke.") : std::nullopt);
    // This stops the test before handed_off[0] is read from an empty vector. There is no wait
    // before it: the handoff must have happened by the time finish returns.
    ASSERT_EQ(handed_off.size(), c.handed_off ? 1u : 0u);
    if (c.handed_off) {
        EXPECT_EQ(handed_off[0].owner, *c.owner);
        const OrganizationBackupHeartbeat want{
            .event_id = "job-1",
            .status = c.status,
            .occurred_at = "2026-03-01T10:00:05+00:00",
            .error_code = c.status == "failed" ? std::optional<std::string>("backup_failed") : std::nullopt,
            .error_reason = c.status == "failed" ? std::optional<std::string>("It broke.") : std::nullopt};
        EXPECT_EQ(handed_off[0].event, want);
    }
}

// A handoff needs the kind "backup", an end in success or failure, and an owner. Each of the last
// three rows breaks just one of these conditions.
INSTANTIATE_TEST_SUITE_P(Jobs, BackupHealth,
                         testing::Values(HandoffCase{"BackupSucceeded", "backup", "succeeded", "a@b::service:1", true},
                                         HandoffCase{"BackupFailed", "backup", "failed", "a@b::service:1", true},
                                         HandoffCase{"BackupCancelled", "backup", "cancelled", "a@b::service:1", false},
                                         HandoffCase{"NoOwner", "backup", "succeeded", std::nullopt, false},
                                         HandoffCase{"Restore", "restore", "succeeded", "a@b::service:1", false}),
                         [](const auto& info) { return info.param.name; });

struct PhaseCase {
    std::string name;
    JobPhase phase;
    std::string text;

    friend void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }
};

class PhaseWords : public Tracker, public testing::WithParamInterface<PhaseCase> {};

TEST_P(PhaseWords, ReportedInTheServicesWords) {
    const auto& c = GetParam();
    const ApiClient api = signed_in_client();
    OperationTracker tracker = start(api, "backup");
    // Each call sends a report even if the phase is the current one: the "Starting" row also
    // expects three bodies. The phases Completed and Cancelled do not end the job by themselves,
    // as the failure below still goes out.
    operation_tracker_set_phase(tracker, c.phase);
    EXPECT_EQ(tracker.phase(), c.text);
    operation_tracker_fail(tracker, "backup_failed");

    const auto bodies = reports();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[1].at("stage"), c.text);
    EXPECT_EQ(bodies[2].at("stage"), c.text);
    EXPECT_EQ(bodies[2].at("status"), "failed");
}

// Nothing checks this list against the enum, so a new phase needs its own row to be covered.
INSTANTIATE_TEST_SUITE_P(Phases, PhaseWords,
                         testing::Values(PhaseCase{"Starting", JobPhase::Starting, "starting"},
                                         PhaseCase{"Authorization", JobPhase::Authorization, "authorization"},
                                         PhaseCase{"RepositoryConnect", JobPhase::RepositoryConnect,
                                                   "repository_connect"},
                                         PhaseCase{"DatabaseExport", JobPhase::DatabaseExport, "database_export"},
                                         PhaseCase{"DatabaseImport", JobPhase::DatabaseImport, "database_import"},
                                         PhaseCase{"SnapshotCreate", JobPhase::SnapshotCreate, "snapshot_create"},
                                         PhaseCase{"SnapshotRestore", JobPhase::SnapshotRestore, "snapshot_restore"},
                                         PhaseCase{"SnapshotDelete", JobPhase::SnapshotDelete, "snapshot_delete"},
                                         PhaseCase{"ManifestLookup", JobPhase::ManifestLookup, "manifest_lookup"},
                                         PhaseCase{"ManifestSync", JobPhase::ManifestSync, "manifest_sync"},
                                         PhaseCase{"MaintenanceRun", JobPhase::MaintenanceRun, "maintenance_run"},
                                         PhaseCase{"Completed", JobPhase::Completed, "completed"},
                                         PhaseCase{"Cancelled", JobPhase::Cancelled, "cancelled"}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace hoardline
