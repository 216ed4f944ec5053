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

// How a snapshot run ended. Kopia can save snapshots and still fail (a file it could not read, one source of
// several), or be stopped by a sign-out after saving; a failed run's snapshots must be removed again.
struct SnapshotCreateRun {
    // One record per snapshot the run saved, in Kopia's order: what it printed and, when the run failed,
    // what carries the run's tag and the checkpoints of its sources as well. A printed snapshot that Kopia left
    // incomplete is among them and fails the run ("Kopia snapshot create failed: the snapshot of … was left
    // incomplete (…)").
    std::vector<KopiaSnapshot> saved;
    // None when Kopia made exactly one snapshot per path. Else the runner's error unchanged (sign-out:
    // "BACKUP_CANCELLED: …"); "Kopia snapshot create failed: …"; "Kopia returned invalid snapshot JSON" (not one
    // JSON value per path); "Kopia snapshot metadata was incomplete" (a record without an identifier).
    std::optional<Error> failure;
    // False when a failed run's tagged snapshots could not be looked up: `saved` may then miss some.
    bool saved_known = true;
    // The run ended short because its session's keys were running out (Kopia wound down at a checkpoint, or was
    // stopped at their expiry), not by a sign-out: the same run on renewed keys reuses what it saved. Once the keys
    // have expired, `saved` holds only what Kopia printed and is not known: the rest is for the caller to look up
    // on renewed keys.
    bool stopped_for_keys = false;
};

// Blocking: backs up `paths` into the connected repository, one snapshot per path, stopped by the operation
// when the user signs out. Every snapshot of the run is tagged with `run_id`, a new identifier per run. On keys
// that expire, Kopia checkpoints every quarter of their remaining lifetime (at most its own 45 minutes) and is
// asked to wind down once two thirds of it have gone, so that what it uploaded is saved before they expire.
// `run_started_at` is a moment before the run's first Kopia started (by default, now): its checkpoints are those that
// began since.
SnapshotCreateRun
snapshot_create_task(const KopiaHost& host, const std::vector<std::string>& paths, std::string_view trigger,
                     const std::optional<std::string>& profile_id, std::string_view run_id, std::string_view password,
                     const RepoSession& target, const KopiaRunControl& operation,
                     std::chrono::system_clock::time_point run_started_at = std::chrono::system_clock::now());

// Every listing is killed at SNAPSHOT_LIST_TIME_LIMIT and every deletion at SNAPSHOT_DELETE_TIME_LIMIT, with
// kopia_time_limit_error.

// Blocking: the snapshots that carry a run's tag ("hoardline-run:<run id>"), also those a failed or stopped
// run saved without printing them.
Result<std::vector<KopiaSnapshot>> snapshots_of_run(const KopiaHost& host, std::string_view run_id,
                                                    std::string_view password, const RepoSession& target);

// What identifies the snapshots of one run: its tag, and for the checkpoints Kopia saves without tags (every 45
// minutes of upload), its sources and the moment before Kopia started.
struct SnapshotRunTrace {
    std::string run_id;
    std::vector<std::string> sources;
    std::chrono::system_clock::time_point started_at;
};

// Blocking: the snapshots a run left in the repository: those with its tag, and the incomplete checkpoints of its
// sources that began after it started and are filed under this connection's user and host (kopia_client_of).
Result<std::vector<KopiaSnapshot>> snapshots_left_by_run(const KopiaHost& host, const SnapshotRunTrace& run,
                                                         std::string_view password, const RepoSession& target);

// Blocking: whether the repository still holds the snapshot. Stopped when the control is cancelled.
Result<bool> snapshot_in_repository(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                                    const RepoSession& target, KopiaRunControl control = {});

// Blocking: deletes one snapshot. A snapshot Kopia no longer finds ("no snapshots matched" in either output, any
// letter case) counts as deleted.
Status snapshot_delete_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                            const RepoSession& target);

// The same deletion, stopped when the control is cancelled.
Status snapshot_delete_watched_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                                    const RepoSession& target, KopiaRunControl control);

// The same deletion for the snapshot of a cancelled or rolled-back backup, never cancelled (it runs while a
// sign-out waits for that backup); only its failure label differs.
Status cancelled_snapshot_delete_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                                      const RepoSession& target);

} // namespace hoardline
