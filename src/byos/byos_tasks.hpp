#pragma once

#include "common/error.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/kopia_runner.hpp"
#include "records/kopia_snapshot.hpp"
#include "records/repo_session.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// The Kopia steps on a customer-owned bucket or drive folder. Each blocks its worker until Kopia has
// ended; failures of Kopia are judged by classify_storage_error with the step's stage word, failures to
// run it keep the runner's texts. `password` is the account's key as 64 hex digits. Every run is stopped with
// `operation` and, unless the operation brings a time limit of its own, killed when the storage has not let it
// finish in time: STORAGE_ANSWER_TIME for a connect, create, policy, listing or deletion, ten minutes for the
// provider check, MAINTENANCE_TIME_LIMIT for maintenance; a restore or a snapshot only when stopped.

// Connects (after the drive check); when Kopia reports no repository there and `create_if_missing` is
// set, creates it and applies the new repository's global policy. Only the Kopia runs watch `operation`.
Status byos_connect_task(const KopiaHost& host, const RepoSession& session, std::string_view password,
                         const KopiaRunControl& operation, bool allow_unmarked_drive, bool create_if_missing);

// Every snapshot of the repository, in Kopia's order.
Result<std::vector<KopiaSnapshot>> byos_list_snapshots_task(const KopiaHost& host, const RepoSession& session,
                                                            std::string_view password,
                                                            const KopiaRunControl& operation = {});

// One files snapshot of `source_path`, tagged with the profile and trigger; Kopia's output unjudged.
Result<KopiaOutput> byos_snapshot_create_task(const KopiaHost& host, const RepoSession& session,
                                              std::string_view password, const KopiaRunControl& operation,
                                              std::string_view source_path, std::string_view profile_id,
                                              std::string_view trigger);

// An unknown snapshot id is an error here.
Status byos_snapshot_delete_task(const KopiaHost& host, const RepoSession& session, std::string_view password,
                                 std::string_view snapshot_id, const KopiaRunControl& operation = {});

// Restores the listed snapshot into `target_folder` (a file snapshot as a file inside it, restore_item_path)
// and answers that folder's text.
Result<std::string> byos_restore_task(const KopiaHost& host, const RepoSession& session, std::string_view password,
                                      const KopiaSnapshot& snapshot, std::string_view target_folder,
                                      const KopiaRunControl& operation = {});

// Whether Kopia's schedule ("maintenance info --json") has the full cycle due at `now`: Kopia's zero time
// (never run) is due, a cycle switched off never.
Result<bool> full_maintenance_due(std::string_view info_json, std::chrono::system_clock::time_point now);

// The vault's own maintenance, the step Kopia would run after a write (its write commands here run without it, so
// that a failed maintenance never fails a saved snapshot): the full cycle when Kopia's schedule says it is due, else
// nothing. A vault whose maintenance another machine owns is left to it. Stopped with the operation, and killed at
// its time limits. Failures carry Kopia's reason.
Status byos_maintenance_task(const KopiaHost& host, const RepoSession& session, std::string_view password,
                             const KopiaRunControl& operation);

// Kopia's provider check runs for half a minute at least and writes blobs of up to 10 MB.
Status byos_validate_provider_task(const KopiaHost& host, const RepoSession& session, std::string_view password,
                                   const KopiaRunControl& operation);

} // namespace hoardline
