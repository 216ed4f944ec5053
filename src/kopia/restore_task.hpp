#pragma once

#include "common/error.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/restore_cancel.hpp"
#include "records/kopia_snapshot.hpp"
#include "records/repo_session.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// "restore", "--mode=local" (in its automatic mode Kopia writes an archive to a target ending in .zip, .tar,
// .tgz or .tar.gz), KOPIA_PROGRESS_ARGS, then "--", the snapshot and the target.
std::vector<std::string> restore_args(std::string_view snapshot_id, std::string_view target);

// Where Kopia must be told to restore so that the snapshot lands in `folder`: Kopia writes a folder snapshot's
// contents into its target, but a file snapshot at the target itself, and onto an existing folder it fails.
// So a file snapshot, told apart by its root object (Kopia's folder objects are "k" contents, behind any "I"
// of an index), goes to the folder joined with the last name of its source; a folder snapshot, or one whose
// root is unknown, into the folder.
std::filesystem::path restore_item_path(const std::filesystem::path& folder, const KopiaSnapshot& snapshot);

// Blocking: restores a snapshot to `destination`, the path where Kopia writes it. Every 50 ms, the first check
// before any wait, it looks for `restore_key` in `cancels`; once there, Kopia's group is killed and the task fails
// with "Restore cancelled (process status: <how Kopia ended>)". It neither adds nor clears the key. A Kopia that
// reports no progress for the host's stall limit is killed with kopia_stall_error.
// Other failures: "Failed to execute kopia at …", "Failed to stop kopia restore", "Failed to poll kopia
// restore", "Failed to collect kopia stdout/stderr", and the failure text of "restore".
Status restore_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view destination,
                    std::string_view password, const RepoSession& target, const CancelledRestores& cancels,
                    std::string_view restore_key);

} // namespace hoardline
