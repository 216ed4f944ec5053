#pragma once

#include "api/api_client.hpp"
#include "api/background_runner.hpp"
#include "common/error.hpp"
#include "records/organization_installation.hpp"
#include "runtime/clock.hpp"
#include "runtime/hook_slot.hpp"
#include "runtime/sleeper.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The job of one running operation as the service sees it: a report at the start, at each phase, every
// 60 s while it runs and once at the end. Reports go out in the background and never fail the operation.
namespace hoardline {

// Hands a finished backup's outcome to the organization's backup health (owner account, event).
using BackupHealthHandoff =
    std::function<void(const ApiClient&, const std::string&, const OrganizationBackupHeartbeat&)>;

// The clock, sleeper and runner must outlive every tracker started with them.
struct TrackerEnvironment {
    const Clock* clock = nullptr;       // report times
    Sleeper* sleeper = nullptr;         // the heartbeat's waits
    BackgroundRunner* runner = nullptr; // where reports are sent from
    std::chrono::nanoseconds heartbeat_period = std::chrono::seconds(60);
    BackupHealthHandoff backup_health; // none: no hand-off
};

// An engine's hand-off of finished backups (`Engine::backup_health`), installed at start-up by the module that
// reports backup health; none until then.
struct BackupHealthHooks {
    BackupHealthHandoff hand_off;
};

// The system clock, real sleeps and the given runner (an engine's `reports`).
TrackerEnvironment default_tracker_environment(BackgroundRunner& runner);
// The same with the engine's backup-health hand-off, for backup jobs.
TrackerEnvironment default_tracker_environment(BackgroundRunner& runner,
                                               const HookSlot<BackupHealthHooks>& backup_health);

// A job's status and phase; their texts are the service's words.
enum class JobStatus { Running, Succeeded, Failed, Cancelled };
enum class JobPhase {
    Starting,
    Authorization,
    RepositoryConnect,
    DatabaseExport,
    DatabaseImport,
    SnapshotCreate,
    SnapshotRestore,
    SnapshotDelete,
    ManifestLookup,
    ManifestSync,
    MaintenanceRun,
    Completed,
    Cancelled,
};
std::string_view job_status_text(JobStatus status);
std::string_view job_phase_text(JobPhase phase);

class OperationTracker;

// Reports "running" in phase "starting" and starts the heartbeat.
OperationTracker operation_tracker_start(const ApiClient& api, std::string job_id, std::string kind,
                                         std::optional<std::string> trigger, std::optional<std::string> owner_account,
                                         TrackerEnvironment environment);
void operation_tracker_set_phase(OperationTracker& tracker, JobPhase phase);
// The final report; later calls (and the drop) send nothing.
void operation_tracker_finish(OperationTracker& tracker, JobStatus status, JobPhase phase,
                              std::optional<std::uint64_t> bytes, std::optional<std::uint64_t> files,
                              std::optional<std::string> error_code, std::optional<std::string> error_message);
// Finishes "failed" with "{kind} failed while {phase}." as the message.
void operation_tracker_fail(OperationTracker& tracker, std::string code, std::optional<std::uint64_t> bytes = {},
                            std::optional<std::uint64_t> files = {});
// As operation_tracker_fail, unless the error or one of its causes tells of the exceeded source-data allowance.
void operation_tracker_fail_with_error(OperationTracker& tracker, std::string code, const Error& error,
                                       std::optional<std::uint64_t> bytes = {},
                                       std::optional<std::uint64_t> files = {});

// Owned by one operation. Letting it go unfinished reports the job failed with "operation_failed".
class OperationTracker {
public:
    OperationTracker(OperationTracker&&) noexcept;
    OperationTracker& operator=(OperationTracker&&) noexcept;
    ~OperationTracker();

    const std::string& job_id() const;
    // The phase's text.
    const std::string& phase() const;
    bool finished() const;

private:
    struct State;
    explicit OperationTracker(std::unique_ptr<State> state);
    void drop() noexcept;

    friend OperationTracker operation_tracker_start(const ApiClient&, std::string, std::string,
                                                    std::optional<std::string>, std::optional<std::string>,
                                                    TrackerEnvironment);
    friend void operation_tracker_set_phase(OperationTracker&, JobPhase);
    friend void operation_tracker_fail(OperationTracker&, std::string, std::optional<std::uint64_t>,
                                       std::optional<std::uint64_t>);
    friend void finish_tracker(OperationTracker&, std::string_view, std::string, std::optional<std::uint64_t>,
                               std::optional<std::uint64_t>, std::optional<std::string>, std::optional<std::string>);

    std::unique_ptr<State> state_;
};

} // namespace hoardline
