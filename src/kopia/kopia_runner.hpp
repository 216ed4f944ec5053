#pragma once

#include "common/error.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/kopia_progress.hpp"
#include "platform/captured_child.hpp"
#include "records/repo_session.hpp"
#include "runtime/cancel_token.hpp"
#include "runtime/clock.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// How often a run watched on an injected clock looks at it: nothing tells a wait when such a clock moves.
inline constexpr std::chrono::milliseconds KOPIA_POLL_INTERVAL{50};

// How a backup stopped by a sign-out reads, whichever run it stopped.
inline constexpr std::string_view BACKUP_SIGNED_OUT = "BACKUP_CANCELLED: Backup stopped because the user signed out";

// The storage service's own reason for a request signed with keys past their expiry (S3's "ExpiredToken").
inline constexpr std::string_view REPOSITORY_KEYS_EXPIRED = "ExpiredToken: The provided token has expired.";

// How a Kopia run that outlived its repository session's keys ends: Kopia signs every request with the keys it was
// connected with, and the storage refuses them from then on, so the run is stopped there.
Error repository_keys_expired_error();

// True once the session's keys have expired (never for a session without an expiry).
bool repository_keys_expired(const RepoSession& target);

// One finished Kopia run. A run that completes is a success here whatever its exit code; the engine
// tasks judge the code and the error output.
struct KopiaOutput {
    // 0 is success; a Kopia ended by a signal reads as 128 plus the signal number.
    std::uint32_t exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// How long one kind of Kopia run may take before it is killed, and the name its failure text gives it.
struct KopiaTimeLimit {
    std::chrono::milliseconds limit;
    std::string_view what;
    // Set for the runs that do little but wait on the storage's answers (a connect, a listing, a deletion): when
    // their time is up, it is the storage that did not answer.
    bool storage_answers = false;
};

// Generous for large repositories on slow storage; a run still going by then is taken for hung.
inline constexpr KopiaTimeLimit MAINTENANCE_TIME_LIMIT{std::chrono::hours(6), "maintenance"};
inline constexpr KopiaTimeLimit SNAPSHOT_DELETE_TIME_LIMIT{std::chrono::minutes(30), "snapshot delete"};
// A connect, create, policy, listing and (of a customer vault) deletion: a storage that has not answered these in two
// minutes is taken for one that will not.
inline constexpr std::chrono::milliseconds STORAGE_ANSWER_TIME{std::chrono::minutes(2)};
inline constexpr KopiaTimeLimit SNAPSHOT_LIST_TIME_LIMIT{STORAGE_ANSWER_TIME, "snapshot list", true};

// How long a run that reports its progress (an upload, a restore) may go without any before it is killed, and the
// name its failure text gives it.
struct KopiaStallLimit {
    std::chrono::milliseconds limit;
    std::string_view what;
};

// Kopia reports progress while it hashes, even a single huge file, and whenever a pack reaches the storage; what it
// does not report is a pack on its way. A run uploads one pack (20 MiB) per file it reads at once, up to one per
// processor, so a healthy slow link can be silent for many minutes: this leaves 16 of them room on well under
// 2 Mbit/s.
inline constexpr std::chrono::milliseconds KOPIA_STALL_TIME{std::chrono::minutes(30)};

// The stall limit of a run that asks Kopia for its progress (KOPIA_PROGRESS_ARGS): the host's, else KOPIA_STALL_TIME.
KopiaStallLimit kopia_stall_limit(const KopiaHost& host, std::string_view what);

// "The storage <where> stopped answering: Kopia snapshot create made no progress for 30 minutes".
Error kopia_stall_error(const KopiaStallLimit& limit, const RepoSession& target);

// "Kopia maintenance did not finish within 360 minutes" (seconds for a limit of less than a minute): how a run
// killed at its time limit fails; for a run that waits on the storage's answers, "The storage <where> did not
// answer within 2 minutes (Kopia <what>)".
Error kopia_time_limit_error(const KopiaTimeLimit& limit, const RepoSession& target);

// What a cancellable run watches: the running operation's cancellation (sign-out sets it), where the
// operation keeps its stop message when Kopia cannot be stopped, and the run's time limit, if it has one,
// measured on `clock` (none: the system clock) from the moment Kopia started. The one mechanism every Kopia run
// ends by: its end, its stop, its limit or its keys' expiry, whichever comes first, waited for on Kopia's process
// handle and the stop's wake-up, with the nearest deadline as the wait's timeout. A run with a stall limit reads
// Kopia's progress lines off its error stream (they are not kept) and ends when none came for that long, in real
// time: Kopia's reports come in real time whatever clock the run's time limit is on.
struct KopiaRunControl {
    CancelToken cancel;
    std::function<void(std::string)> set_stop_message;
    std::shared_ptr<const Clock> clock;
    std::optional<KopiaTimeLimit> time_limit;
    std::optional<KopiaStallLimit> stall_limit;
    // How a run that `cancel` stopped reads, given how Kopia ended; none: "BACKUP_CANCELLED: Kopia backup stopped
    // (process status: …)".
    std::function<Error(const ExitStatus&)> stopped_error;
    // From then on Kopia is asked to wind down (SIGINT: it saves what it has as an incomplete snapshot and ends by
    // itself) and waited for, still bounded by the keys' expiry and the time limit.
    std::optional<std::chrono::steady_clock::time_point> stop_at_checkpoint;
};

// "Failed to execute kopia at <program>" over the cause: how every failure to start or watch Kopia reads.
Error kopia_exec_error(Error cause, const std::filesystem::path& program);

// A finished run's output, or "Failed to collect kopia stdout" / "… stderr" when that stream's reader ended
// abnormally (its partial output is dropped).
Result<KopiaOutput> kopia_output_from(const ExitStatus& status, CapturedStreams streams);

// Runs Kopia to its end with /dev/null as its input and both outputs captured; stopped with
// repository_keys_expired_error once the session's keys expire.
Result<KopiaOutput> run_kopia(const KopiaHost& host, const std::vector<std::string>& args, std::string_view password,
                              const RepoSession& target);

// As run_kopia, but stops when the control's token is cancelled: Kopia's whole process group is killed
// and the run fails with a BACKUP_CANCELLED text (what Kopia printed is dropped; run_kopia_watched keeps
// it). Without a control it is run_kopia.
Result<KopiaOutput> run_kopia_cancellable(const KopiaHost& host, const std::vector<std::string>& args,
                                          std::string_view password, const RepoSession& target,
                                          const std::optional<KopiaRunControl>& control);

// A cancellable run as it ended. Kopia may have saved work before a sign-out stopped it, so what it printed
// is kept either way.
struct WatchedKopiaRun {
    // Everything Kopia printed (up to the kill when it was stopped), or why a stream could not be collected.
    Result<KopiaOutput> output;
    // Set when the sign-out stopped Kopia: "BACKUP_CANCELLED: Kopia backup stopped (process status: …)", or
    // "BACKUP_CANCEL_FAILED: …" when it could not be killed; repository_keys_expired_error when the session's keys
    // expired first; kopia_time_limit_error when it outran its time limit; kopia_stall_error when it reported no
    // progress for its stall limit. A Kopia that had already ended by
    // itself when the kill came is a finished run, not a stopped one.
    std::optional<Error> stopped;
    // Kopia was asked to wind down at the control's `stop_at_checkpoint` before it ended.
    bool asked_to_stop = false;
};

// The body of run_kopia_cancellable. Fails only when Kopia was never started (already cancelled, or it
// cannot be started) or could no longer be watched.
Result<WatchedKopiaRun> run_kopia_watched(const KopiaHost& host, const std::vector<std::string>& args,
                                          std::string_view password, const RepoSession& target,
                                          const KopiaRunControl& control);

// The watch of run_kopia_watched over a Kopia already started with the session `target`; the control's stall limit
// is judged by `progress`, which the child's error stream feeds (none: no stall limit).
Result<WatchedKopiaRun> run_kopia_watched_child(CapturedChild& child, const KopiaRunControl& control,
                                                const RepoSession& target,
                                                const KopiaProgressWatch* progress = nullptr);

} // namespace hoardline
