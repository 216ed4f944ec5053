#pragma once

#include "common/error.hpp"
#include "maintenance/storage_cleanup.hpp"
#include "operations/backup_operation_registry.hpp"
#include "state/app_handle.hpp"

#include <chrono>
#include <string_view>

namespace hoardline {

inline constexpr std::chrono::milliseconds CLEANUP_WAIT_STEP{500};
inline constexpr int CLEANUP_WAIT_STEPS = 1800;
inline constexpr std::string_view CLEANUP_STILL_RUNNING =
    "OPTIMIZED_STORAGE_QUOTA_EXCEEDED: Storage cleanup is still running. Retry this backup when cleanup finishes.";
inline constexpr std::string_view STORAGE_FULL_AFTER_CLEANUP =
    "OPTIMIZED_STORAGE_QUOTA_EXCEEDED: Your optimized backup storage is full after cleanup. Remove a retained "
    "backup or choose a larger plan.";

// Before a backup into the managed vault: asks the service to enforce retention and runs the maintenance
// it recommends, or waits for a running cleanup when the storage is full. Fails only on a sign-out or on
// storage that stays full. The caller must not hold an engine permit: the maintenance waits for the
// exclusive one. Shares the cleanup state of the app's engine with the storage cleanup.
Status pre_backup_maintenance(const AppHandle& app, const BackupOperationGuard& guard);

} // namespace hoardline
