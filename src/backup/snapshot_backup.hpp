#pragma once

#include "common/error.hpp"
#include "operations/backup_operation_registry.hpp"
#include "runtime/engine_lock.hpp"
#include "state/app_handle.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hoardline {

inline constexpr std::string_view MANIFEST_ROLLED_BACK =
    "Snapshot creation was rolled back because its server manifest could not be synchronized";

// The backup profile a run backs up, recorded on the snapshot.
struct SnapshotProfile {
    std::string id;
    std::string name;
};

// One snapshot run into the managed vault for an operation the caller registered, under the caller's
// shared permit: job report, "backup-progress" events, Kopia's snapshot, the catalogue entry, the
// commit point, and the rollback of the new snapshot when the run cannot complete. Kopia makes one
// snapshot per path; every one is filed, and the first one's identifier is returned.
struct SnapshotBackupRequest {
    std::vector<std::string> paths;
    std::string trigger;
    std::string folder;
    std::optional<SnapshotProfile> profile;  // none: a quick backup
    std::optional<std::int64_t> keep_latest; // the profile's retention, for its catalogue entry
};
Result<std::string> run_file_snapshot(const AppHandle& app, const SharedPermit& permit,
                                      const BackupOperationGuard& guard, const SnapshotBackupRequest& request);

// For an operation the caller registered: the pre-backup maintenance, a shared permit taken without waiting,
// `run` under it, and the operation marked finished once the permit is released.
Result<std::string> run_maintained_backup(const AppHandle& app, const BackupOperationGuard& guard,
                                          const std::function<Result<std::string>(const SharedPermit&)>& run);

// The quick backup of paths the user picked: registers the operation, runs the pre-backup maintenance,
// takes a shared permit without waiting and runs the snapshot, then marks the operation finished.
Result<std::string> run_quick_backup(const AppHandle& app, std::vector<std::string> paths, std::string trigger,
                                     std::string folder);

} // namespace hoardline
