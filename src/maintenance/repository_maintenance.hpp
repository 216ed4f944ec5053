#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "operations/backup_context.hpp"
#include "state/app_handle.hpp"

#include <cstdint>
#include <string_view>

namespace hoardline {

inline constexpr std::string_view MAINTENANCE_TASK_PANICKED = "kopia maintenance task panicked";

inline constexpr std::string_view MAINTENANCE_TASK_LABEL = "Kopia maintenance";

// Kopia's full maintenance of the context's managed repository, registered as an engine task that a sign-out
// stops (its Kopia killed at MAINTENANCE_TIME_LIMIT as well). Waits for the exclusive engine permit (new shared
// permits are refused meanwhile) until it gets it or a sign-out stops the task, re-checks the account, then
// reports a "maintenance" job ("automatic") through the connect and the run. A failure after the job started
// leaves it to be reported failed ("operation_failed"). Blocks the calling thread.
Status run_repository_maintenance(const AppHandle& app, const BackupContext& context);

// run_repository_maintenance for the signed-in account; queues behind running engine work. Null on success.
Result<JsonValue> cmd_kopia_maintenance(const AppHandle& app);

// Keeps the newest `keep_latest` snapshots of every source and deletes the rest, each from the repository and the
// catalogue (one "delete" job each, stopping at the first failure, then a storage reclaim), as Kopia's global
// keep-latest count would without ever setting it. Skipped when the same count was applied last for this account
// and session; a count of 0 deletes nothing. Refused at once while the engine is held (or awaited) exclusively.
// Null on success.
Result<JsonValue> cmd_kopia_set_retention(const AppHandle& app, std::uint32_t keep_latest);

} // namespace hoardline
