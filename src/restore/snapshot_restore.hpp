#pragma once

#include "common/error.hpp"
#include "operations/run_control.hpp"
#include "runtime/engine_lock.hpp"
#include "state/app_handle.hpp"

#include <functional>
#include <string_view>

namespace hoardline {

// What the target of a restore names: the path where the restored item itself appears, or a folder the
// snapshot is restored into (a file snapshot then becomes a file inside it, as a folder's contents do).
enum class RestoreTargetKind { ItemPath, IntoFolder };

// The last step of a restore once Kopia's has succeeded, such as moving a staged folder into place.
using RestoreFinish = std::function<Status()>;

// Restores one snapshot of the managed vault to `target` as a "restore" job with "restore-progress"
// events: catalogue look-up, the service's grant, a reader connect, Kopia's restore and then `finish`. The
// run is done (the "done" event, the job succeeded) only once `finish` has succeeded; when it fails the run
// fails with its error. The work's stop (a cancel request for `snapshot_id`, cmd_cancel_restore, or a sign-out)
// ends it, the connect and Kopia's restore included, with "Restore cancelled". Needs the caller's restore work,
// registered under `snapshot_id`, and then its shared permit; removes nothing.
Status run_snapshot_restore(const AppHandle& app, const SharedPermit& permit, const RestoreWork& work,
                            AppStateWrapper& state, std::string_view snapshot_id, std::string_view target,
                            RestoreTargetKind kind, const RestoreFinish& finish = {});

} // namespace hoardline
