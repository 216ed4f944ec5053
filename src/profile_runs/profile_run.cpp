/*
 * Carries out the steps that profile kinds share, in a fixed order, and calls the road for those
 * that differ. The first failing step ends the run with its error, so the run's times are written
 * only after the snapshot and both prunings have succeeded.
 */
#include "profile_runs/profile_run.hpp"

#include "api/catalogue_requests.hpp"
#include "common/time.hpp"
#include "maintenance/snapshot_pruning.hpp"
#include "profiles/next_run.hpp"
#include "profiles/schedule_parts.hpp"

namespace hoardline {
namespace {

Status prune(const AppHandle& app, const SharedPermit& permit, const BackupOperationGuard& guard,
             const std::string& profile_id, const ProfilePlan& plan, std::string_view spared = {}) {
    // A retention below 1 means that nothing is pruned; this also keeps a negative number from
    // turning into a huge unsigned one in the cast below.
    if (plan.retention < 1) {
        return {};
    }
    auto pruned = prune_profile_snapshots(app, permit, guard.context(), profile_id, plan.folder,
                                          static_cast<std::uint64_t>(plan.retention), spared);
    if (!pruned) {
        return fail(std::move(pruned.error()));
    }
    return {};
}

} // namespace

Result<std::string> run_profile_steps(const AppHandle& app, const SharedPermit& permit,
                                      const BackupOperationGuard& guard, const std::string& profile_id,
                                      const std::string& profile_name, ProfilePlan& plan, const ProfileRunRoad& road) {
    set_operation_label(guard, profile_name);
    auto folder = api_organize_profile_folder(guard.context().api_client, profile_id, profile_name);
    if (!folder) {
        return fail(std::move(folder.error()));
    }
    // The plan is updated in place before it is stored, because both prunings and the caller's
    // snapshot callback read the folder from it.
    if (*folder != plan.folder) {
        plan.folder = std::move(*folder);
        if (Status written = road.store_folder(plan.folder); !written) {
            return fail(std::move(written.error()));
        }
    }
    if (road.check) {
        if (Status checked = road.check(); !checked) {
            return fail(std::move(checked.error()));
        }
    }
    if (Status pruned = prune(app, permit, guard, profile_id, plan); !pruned) {
        return fail(std::move(pruned.error()));
    }
    // A retention of 5 passes 5 on; 0 or less passes no value, matching prune, which then does
    // nothing.
    std::optional<std::int64_t> keep_latest;
    if (plan.retention >= 1) {
        keep_latest = plan.retention;
    }
    auto snapshot = road.snapshot(keep_latest);
    if (!snapshot) {
        return fail(std::move(snapshot.error()));
    }
    if (Status pruned = prune(app, permit, guard, profile_id, plan, *snapshot); !pruned) {
        return fail(std::move(pruned.error()));
    }
    if (road.after_pruning) {
        road.after_pruning();
    }
    const ScheduleParts& schedules = *app.engine->schedules;
    // Read once, after the snapshot, so the recorded last run is when the work finished and the
    // next run is reckoned from that same instant.
    const auto now = schedules.now();
    const auto next_run = next_scheduled_run(plan.schedule, now, schedules.zone());
    if (Status recorded = road.record(format_rfc3339_utc(now), next_run); !recorded) {
        return fail(std::move(recorded.error()));
    }
    return std::move(*snapshot);
}

} // namespace hoardline
