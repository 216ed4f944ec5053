#pragma once

#include "common/error.hpp"
#include "operations/backup_context.hpp"
#include "operations/backup_operation.hpp"
#include "runtime/engine_lock.hpp"
#include "state/app_handle.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

inline constexpr std::string_view ROOT_FOLDER_UNDELETABLE = "The root backup folder cannot be deleted";

// A profile's retention on the client: of its catalogue entries in its folder (normalised folders
// compared) the newest `keep` stay and the rest are deleted one by one, newest surplus first. `spared`,
// the snapshot a run has just made, is never deleted. Stops at the first failed deletion; a storage
// reclaim is asked for only when every selected snapshot went. Returns the identifiers deleted.
Result<std::vector<std::string>> prune_profile_snapshots(const AppHandle& app, const SharedPermit& permit,
                                                         const BackupContext& context, std::string_view profile_id,
                                                         std::string_view folder, std::uint64_t keep,
                                                         std::string_view spared = {});

// Deletes every snapshot filed in `folder` or below it, whatever made it, with its local history rows;
// refuses the root folder. Returns the identifiers deleted, in catalogue order.
Result<std::vector<std::string>> delete_folder_snapshots(const AppHandle& app, const SharedPermit& permit,
                                                         AppStateWrapper& state, std::string_view folder,
                                                         const BackupOperationPtr& stop = nullptr);

} // namespace hoardline
