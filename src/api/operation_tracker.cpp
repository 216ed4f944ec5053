/*
 * Follows one operation from start to end and reports each step as a job record. Starting sends a
 * first "running" report and launches a thread that repeats it periodically with the current
 * phase; a phase change sends another at once. Every ending goes through finish_tracker, which
 * stops that thread, sends the final report and may hand a backup's outcome to the health hook.
 * The first ending wins, and a tracker dropped without one reports a failure. The phase is the
 * only data shared with the heartbeat thread, under a mutex.
 */
#include "api/operation_tracker.hpp"

#include "api/job_report.hpp"
#include "common/log.hpp"
#include "common/time.hpp"
#include "runtime/periodic_loop.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace hoardline {
namespace {

constexpr std::string_view SOURCE_QUOTA_CODE = "source_quota_exceeded";
constexpr std::string_view SOURCE_QUOTA_MESSAGE =
    "Backup could not be committed because the workspace source-data allowance would be exceeded after retention.";

// The phase word the heartbeat reads; shared with the heartbeat thread only.
struct PhaseCell {
    // Held only while the word is copied or replaced, so a phase change does not wait for a report
    // being built.
    std::mutex mutex;
    std::string phase;
};

} // namespace

std::string_view job_status_text(JobStatus status) {
    switch (status) {
    case JobStatus::Running:
        return "running";
    case JobStatus::Succeeded:
        return "succeeded";
    case JobStatus::Failed:
        return "failed";
    case JobStatus::Cancelled:
        return "cancelled";
    }
    // Reached only by a value that no case names; it then reads as a failure rather than as a
    // success.
    return "failed";
}

// job_failure_message looks these words up in the phase labels. A word changed here but not there
// makes the failure sentence fall back to "startup".
std::string_view job_phase_text(JobPhase phase) {
    switch (phase) {
    case JobPhase::Starting:
        return "starting";
    case JobPhase::Authorization:
        return "authorization";
    case JobPhase::RepositoryConnect:
        return "repository_connect";
    case JobPhase::DatabaseExport:
        return "database_export";
    case JobPhase::DatabaseImport:
        return "database_import";
    case JobPhase::SnapshotCreate:
        return "snapshot_create";
    case JobPhase::SnapshotRestore:
        return "snapshot_restore";
    case JobPhase::SnapshotDelete:
        return "snapshot_delete";
    case JobPhase::ManifestLookup:
        return "manifest_lookup";
    case JobPhase::ManifestSync:
        return "manifest_sync";
    case JobPhase::MaintenanceRun:
        return "maintenance_run";
    case JobPhase::Completed:
        return "completed";
    case JobPhase::Cancelled:
        return "cancelled";
    }
    return "starting";
}

// Lives on the heap behind the tracker's unique_ptr, so moving a tracker moves only the pointer.
// It has its own client copy, but the clock, sleeper and runner in `environment` are reached by
// address and must outlive it.
struct OperationTracker::State {
    explicit State(const ApiClient& client) : api(clone_api_client(client)) {}

    ApiClient api;
    std::string job_id;
    std::string started_at;
    std::optional<std::string> owner_account;
    std::string kind;
    std::optional<std::string> trigger;
    // The tracker's own copy, read without a lock. The heartbeat reads the one in `phase_cell`, so
    // a phase change during the run has to write both.
    std::string phase;
    std::shared_ptr<PhaseCell> phase_cell;
    TrackerEnvironment environment;
    // Stays empty when no thread could be started.
    std::jthread heartbeat;
    bool finished = false;

    // The byte, file and error fields are left unset and so go out as null.
    JobReportFields running(std::string stage) const {
        return JobReportFields{.job_id = job_id,
                               .kind = kind,
                               .status = std::string(job_status_text(JobStatus::Running)),
                               .stage = std::move(stage),
                               .trigger = trigger,
                               .started_at = started_at};
    }
    void report(const JobReportFields& fields) const {
        report_engine_job(api, fields, *environment.clock, *environment.runner);
    }
};

TrackerEnvironment default_tracker_environment(BackgroundRunner& runner) {
    // Static because the environment keeps its address after this function returns; all trackers
    // with this default share it.
    static RealSleeper sleeper;
    return TrackerEnvironment{.clock = &system_clock(), .sleeper = &sleeper, .runner = &runner};
}

TrackerEnvironment default_tracker_environment(BackgroundRunner& runner,
                                               const HookSlot<BackupHealthHooks>& backup_health) {
    TrackerEnvironment environment = default_tracker_environment(runner);
    // The hook is looked up once, here; if it is empty, finish_tracker skips the hand-off.
    environment.backup_health = backup_health.installed().hand_off;
    return environment;
}

OperationTracker::OperationTracker(std::unique_ptr<State> state) : state_(std::move(state)) {}
OperationTracker::OperationTracker(OperationTracker&&) noexcept = default;

OperationTracker& OperationTracker::operator=(OperationTracker&& other) noexcept {
    // The operation held so far is ended before the new one moves in; otherwise its final report
    // would be missing. The self check keeps an assignment to itself from failing its own
    // operation.
    if (this != &other) {
        drop();
        state_ = std::move(other.state_);
    }
    return *this;
}

OperationTracker::~OperationTracker() {
    drop();
}

void OperationTracker::drop() noexcept {
    // The state is null after a move, which leaves nothing to report. An unfinished backup dropped
    // in "snapshot_create" is reported as "Backup failed while creating the encrypted snapshot."
    if (state_ && !state_->finished) {
        operation_tracker_fail(*this, "operation_failed");
    }
    state_.reset();
}

// This and the two accessors below need a tracker that has not been moved from.
const std::string& OperationTracker::job_id() const {
    return state_->job_id;
}

const std::string& OperationTracker::phase() const {
    return state_->phase;
}

bool OperationTracker::finished() const {
    return state_->finished;
}

OperationTracker operation_tracker_start(const ApiClient& api, std::string job_id, std::string kind,
                                         std::optional<std::string> trigger, std::optional<std::string> owner_account,
                                         TrackerEnvironment environment) {
    auto state = std::make_unique<OperationTracker::State>(api);
    state->job_id = std::move(job_id);
    state->started_at = format_rfc3339_utc(environment.clock->wall_now());
    state->owner_account = std::move(owner_account);
    state->kind = std::move(kind);
    state->trigger = std::move(trigger);
    state->phase = job_phase_text(JobPhase::Starting);
    state->environment = std::move(environment);
    state->report(state->running(state->phase));

    state->phase_cell = std::make_shared<PhaseCell>();
    // No lock is needed yet, since the heartbeat thread does not exist.
    state->phase_cell->phase = state->phase;
    // The heartbeat works on copies of its own, so the tracker may move while it runs.
    try {
        state->heartbeat = std::jthread([api = clone_api_client(state->api), fields = state->running(state->phase),
                                         cell = state->phase_cell, clock = state->environment.clock,
                                         sleeper = state->environment.sleeper, runner = state->environment.runner,
                                         period = state->environment.heartbeat_period](std::stop_token stop) {
            // The start was reported just above, so the first beat waits a full period. The stop
            // token is what lets request_stop end this loop; without it the join in finish_tracker
            // would not return.
            run_periodic("job heartbeat", PeriodicSchedule{.first_delay = period, .period = period}, *sleeper,
                         CancelToken(std::move(stop)), [&] {
                             JobReportFields beat = fields;
                             {
                                 // The inner block releases the lock before the report is built
                                 // and handed over.
                                 std::lock_guard lock(cell->mutex);
                                 beat.stage = cell->phase;
                             }
                             report_engine_job(api, beat, *clock, *runner);
                         });
        });
    } catch (const std::system_error&) {
        // Reports never fail the operation: without a thread to spare it runs without heartbeats.
        log_line("api", "the job heartbeat could not be started");
    }
    return OperationTracker(std::move(state));
}

void operation_tracker_set_phase(OperationTracker& tracker, JobPhase phase_word) {
    OperationTracker::State& state = *tracker.state_;
    // A late phase change is ignored, so that no "running" report follows the final one.
    if (state.finished) {
        return;
    }
    std::string phase(job_phase_text(phase_word));
    state.phase = phase;
    {
        std::lock_guard lock(state.phase_cell->mutex);
        state.phase_cell->phase = phase;
    }
    state.report(state.running(std::move(phase)));
}

// The final report with the status's and phase's texts.
void finish_tracker(OperationTracker& tracker, std::string_view status, std::string phase,
                    std::optional<std::uint64_t> bytes, std::optional<std::uint64_t> files,
                    std::optional<std::string> error_code, std::optional<std::string> error_message) {
    OperationTracker::State& state = *tracker.state_;
    // A second ending changes nothing, whatever its status.
    if (state.finished) {
        return;
    }
    // Stopped and joined before the final report, so that no beat can hand the runner a "running"
    // report after it. With the thread gone, `phase` can be set below without updating the cell.
    state.heartbeat.request_stop();
    // False when the thread never started; join would then throw.
    if (state.heartbeat.joinable()) {
        state.heartbeat.join();
    }
    state.phase = phase;
    // The error texts are copied here because the health hand-off below still needs them and moves
    // them.
    state.report(JobReportFields{.job_id = state.job_id,
                                 .kind = state.kind,
                                 .status = std::string(status),
                                 .stage = std::move(phase),
                                 .trigger = state.trigger,
                                 .bytes = bytes,
                                 .files = files,
                                 .error_code = error_code,
                                 .error_message = error_message,
                                 .started_at = state.started_at});
    // A cancelled backup says nothing about backup health, so it is not handed on; neither are
    // other kinds of job.
    const bool backup_outcome = state.kind == "backup" && (status == "succeeded" || status == "failed");
    if (backup_outcome && state.owner_account && state.environment.backup_health) {
        state.environment.backup_health(
            state.api, *state.owner_account,
            OrganizationBackupHeartbeat{.event_id = state.job_id,
                                        .status = std::string(status),
                                        .occurred_at = format_rfc3339_utc(state.environment.clock->wall_now()),
                                        .error_code = std::move(error_code),
                                        .error_reason = std::move(error_message)});
    }
    state.finished = true;
}

void operation_tracker_finish(OperationTracker& tracker, JobStatus status, JobPhase phase,
                              std::optional<std::uint64_t> bytes, std::optional<std::uint64_t> files,
                              std::optional<std::string> error_code, std::optional<std::string> error_message) {
    finish_tracker(tracker, job_status_text(status), std::string(job_phase_text(phase)), bytes, files,
                   std::move(error_code), std::move(error_message));
}

void operation_tracker_fail(OperationTracker& tracker, std::string code, std::optional<std::uint64_t> bytes,
                            std::optional<std::uint64_t> files) {
    const OperationTracker::State& state = *tracker.state_;
    // Names the phase the operation had reached, which is also passed on as the final stage.
    std::string message = job_failure_message(state.kind, state.phase);
    finish_tracker(tracker, job_status_text(JobStatus::Failed), state.phase, bytes, files, std::move(code),
                   std::move(message));
}

void operation_tracker_fail_with_error(OperationTracker& tracker, std::string code, const Error& error,
                                       std::optional<std::uint64_t> bytes, std::optional<std::uint64_t> files) {
    // A quota failure gets its own code and text in place of the caller's code and the phase
    // sentence, even when it is only the cause of `error`. For other errors the report does not
    // include the error's own text.
    if (error.caused_by(ErrorKind::SourceQuotaExceeded)) {
        finish_tracker(tracker, job_status_text(JobStatus::Failed), tracker.phase(), bytes, files,
                       std::string(SOURCE_QUOTA_CODE), std::string(SOURCE_QUOTA_MESSAGE));
        return;
    }
    operation_tracker_fail(tracker, std::move(code), bytes, files);
}

} // namespace hoardline
