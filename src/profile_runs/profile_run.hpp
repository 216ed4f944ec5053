#pragma once

#include "common/error.hpp"
#include "operations/backup_operation_registry.hpp"
#include "records/profile_plan.hpp"
#include "runtime/engine_lock.hpp"
#include "state/app_handle.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace hoardline {

// What one kind of profile does in its run that another does not.
struct ProfileRunRoad {
    // Stores the folder the service assigned.
    std::function<Status(const std::string& folder)> store_folder;
    // Before the first pruning; none: nothing to check.
    std::function<Status()> check;
    // The snapshot run, given the retention its catalogue entry carries; the new snapshot's identifier.
    std::function<Result<std::string>(std::optional<std::int64_t> keep_latest)> snapshot;
    // After the second pruning; none: nothing.
    std::function<void()> after_pruning;
    // Writes the run's times.
    std::function<Status(const std::string& last_run, const std::optional<std::string>& next_run)> record;
};

// A reloaded profile's run into the managed vault for the registered operation under its permit: the operation
// labelled with the profile's name, its folder settled with the service (stored when it moved), the road's check,
// its snapshots pruned to its retention, the snapshot, pruned again sparing the new one, and the run's times
// recorded. Returns the new snapshot's identifier.
Result<std::string> run_profile_steps(const AppHandle& app, const SharedPermit& permit,
                                      const BackupOperationGuard& guard, const std::string& profile_id,
                                      const std::string& profile_name, ProfilePlan& plan, const ProfileRunRoad& road);

} // namespace hoardline
