#pragma once

#include "common/error.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/kopia_runner.hpp"
#include "platform/captured_child.hpp"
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

// How a restore's Kopia run reads when the restore's stop ended it: "Restore cancelled (process status: <how Kopia
// ended>)", or "Restore cancelled" when Kopia never started; of the kind RestoreCancelled.
Error restore_cancelled_error(const ExitStatus& status);
Error restore_cancelled_error();

// run_kopia_cancellable for a restore's runs: the restore's stop (`control`'s cancel) fails it with
// restore_cancelled_error, also when it came before Kopia started.
Result<KopiaOutput> run_restore_kopia(const KopiaHost& host, const std::vector<std::string>& args,
                                      std::string_view password, const RepoSession& target,
                                      const KopiaRunControl& control);

// Blocking: restores a snapshot to `destination`, the path where Kopia writes it, until the restore's stop
// (`control`'s cancel) kills Kopia's group, with restore_cancelled_error. Other failures: "Failed to execute kopia
// at …", the runner's own, and the failure text of "restore". A Kopia that
// reports no progress for the host's stall limit is killed with kopia_stall_error.
Status restore_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view destination,
                    std::string_view password, const RepoSession& target, const KopiaRunControl& control);

} // namespace hoardline
