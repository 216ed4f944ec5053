#pragma once

#include "common/error.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/restore_cancel.hpp"
#include "records/repo_session.hpp"

#include <string_view>

namespace hoardline {

// Blocking: restores a snapshot into `destination`. Every 50 ms, the first check before any wait, it looks
// for `restore_key` in `cancels`; once there, Kopia's group is killed and the task fails
// with "Restore cancelled (process status: <how Kopia ended>)". It neither adds nor clears the key.
// Other failures: "Failed to execute kopia at …", "Failed to stop kopia restore", "Failed to poll kopia
// restore", "Failed to collect kopia stdout/stderr", and the failure text of "restore".
Status restore_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view destination,
                    std::string_view password, const RepoSession& target, const CancelledRestores& cancels,
                    std::string_view restore_key);

} // namespace hoardline
