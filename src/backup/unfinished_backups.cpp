/*
 * Notes a backup run in the store, so that snapshots it leaves without a catalogue entry can be
 * found and deleted later. A BackupRunNote writes the note when built; its destructor drops it, or
 * marks it abandoned if a rollback failed. A note that outlived its program is marked at the next
 * start. On a later connect the abandoned notes of the account are compared with the catalogue,
 * unlisted snapshots are deleted through Kopia, and only settled notes are dropped. Failures here
 * are logged, not returned.
 */
#include "backup/unfinished_backups.hpp"

#include "catalogue/manifest_snapshots.hpp"
#include "common/log.hpp"
#include "common/time.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/snapshot_tasks.hpp"
#include "maintenance/snapshot_deletion.hpp"

#include <algorithm>
#include <chrono>
#include <set>

namespace hoardline {

namespace {

// Packs the source paths into the one text a note stores; split_lines unpacks it. The round trip
// holds only for texts without a newline of their own, and an empty first text is lost because no
// separator is written while the output is still empty.
std::string joined_lines(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) {
            out += '\n';
        }
        out += text;
    }
    return out;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // The empty check makes an empty text give no lines instead of one empty line. Allowing pos to
    // equal the size keeps a last empty line: "a\n" gives "a", then pos is 2, the size, and "" is
    // added.
    while (pos <= text.size() && !text.empty()) {
        std::size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) {
            break;
        }
        pos = end + 1;
    }
    return lines;
}

// The note's own trace; a start that cannot be read finds the tagged snapshots only.
SnapshotRunTrace trace_of(const UnfinishedBackup& run) {
    auto started = parse_rfc3339(run.started_at);
    return {run.run_id, split_lines(run.sources), started ? *started : std::chrono::system_clock::time_point::max()};
}

// Deletes the run's snapshots that are not in `listed`; true when none is left unlisted.
bool remove_unlisted_snapshots(const KopiaHost& host, const UnfinishedBackup& run, const std::set<std::string>& listed,
                               std::string_view password, const RepoSession& session) {
    // A listing failure counts as not settled, so the note survives and a later connect tries
    // again.
    auto tagged = snapshots_left_by_run(host, trace_of(run), password, session);
    if (!tagged) {
        log_message("backup", "the snapshots of an unfinished backup could not be listed: {}",
                    tagged.error().full_text());
        return false;
    }
    bool settled = true;
    for (const KopiaSnapshot& snapshot : *tagged) {
        if (listed.contains(snapshot.id)) {
            continue;
        }
        Status deleted = cancelled_snapshot_delete_task(host, snapshot.id, password, session);
        if (deleted) {
            log_message("backup", "removed snapshot {} of a backup that did not finish ({})", snapshot.id,
                        run.started_at);
        } else {
            log_message("backup", "snapshot {} of a backup that did not finish stays: {}", snapshot.id,
                        deleted.error().full_text());
            // One failed deletion does not end the loop: the remaining snapshots are still tried,
            // but the run keeps its note.
            settled = false;
        }
    }
    return settled;
}

} // namespace

BackupRunNote::BackupRunNote(AppStateWrapper& state, std::string run_id, std::string owner_account,
                             const std::vector<std::string>& sources)
    : state_(state), trace_{std::move(run_id), sources, std::chrono::system_clock::now()} {
    // The row takes its id and start from trace_, since run_id has already been moved into it. The
    // stored note and the trace in memory therefore describe the same run and the same moment.
    const UnfinishedBackup run{.run_id = trace_.run_id,
                               .owner_account = std::move(owner_account),
                               .sources = joined_lines(sources),
                               .started_at = format_rfc3339_utc(trace_.started_at)};
    if (Status noted = record_unfinished_backup(state_.lock()->store, run); !noted) {
        log_message("backup", "this backup run could not be noted: {}", noted.error().full_text());
    }
}

// settled_ starts true, so a failed run whose rollback worked drops its note just like a
// successful one; only rollback_failed() turns this into marking it abandoned. If the program
// dies, this never runs and the note stays for abandon_earlier_backup_runs.
BackupRunNote::~BackupRunNote() {
    auto locked = state_.lock();
    Status done = settled_ ? forget_unfinished_backup(locked->store, trace_.run_id)
                           : abandon_unfinished_backup(locked->store, trace_.run_id);
    if (!done) {
        log_message("backup", "the note of a finished backup run stays: {}", done.error().full_text());
    }
}

void remove_abandoned_backup_snapshots(const AppHandle& app, const BackupContext& context,
                                       const ConnectedRepository& connected) {
    // The state is locked for this one statement only, so the catalogue request and the Kopia work
    // below do not hold it.
    auto abandoned = list_abandoned_backups(app.state->lock()->store, context.owner_account);
    if (!abandoned) {
        log_message("backup", "unfinished backups could not be listed: {}", abandoned.error().full_text());
        return;
    }
    if (abandoned->empty()) {
        return;
    }
    // Without the catalogue a filed restore point cannot be told from a leftover, so nothing may
    // be deleted until this succeeds.
    auto catalogue = fetch_kopia_manifest_snapshots(context.api_client);
    if (!catalogue) {
        log_message("backup", "unfinished backups wait for the catalogue: {}", catalogue.error().full_text());
        return;
    }
    std::set<std::string> listed;
    std::ranges::transform(*catalogue, std::inserter(listed, listed.end()),
                           [](const KopiaSnapshot& snapshot) { return snapshot.id; });
    // The task captures its own copies of the host, runs, ids, password and session, and get()
    // blocks until it has finished. The outer result fails only when the task itself did; a run
    // that could not be cleaned up is simply absent from the returned ids.
    auto settled = app.blocking
                       ->spawn_blocking([host = kopia_host(app), runs = *abandoned, listed,
                                         password = connected.password, session = connected.session] {
                           std::vector<std::string> done;
                           for (const UnfinishedBackup& run : runs) {
                               if (remove_unlisted_snapshots(host, run, listed, password.view(), session)) {
                                   done.push_back(run.run_id);
                               }
                           }
                           return done;
                       })
                       .get();
    if (!settled) {
        log_message("backup", "unfinished backups could not be cleaned up: {}", settled.error().full_text());
        return;
    }
    // Locked again only now that the Kopia work is over, and held once for all the notes to drop.
    auto locked = app.state->lock();
    for (const std::string& run_id : *settled) {
        if (Status dropped = forget_unfinished_backup(locked->store, run_id); !dropped) {
            log_message("backup", "a cleaned-up backup stays noted: {}", dropped.error().full_text());
        }
    }
}

// Makes no distinction between runs, so it must come before the first BackupRunNote of this start.
// Otherwise the note of a live run would be marked too, and a connect could delete the snapshots
// that run has not filed yet.
void abandon_earlier_backup_runs(AppStateWrapper& state) {
    if (Status marked = abandon_all_unfinished_backups(state.lock()->store); !marked) {
        log_message("backup", "unfinished backups of an earlier start could not be marked: {}",
                    marked.error().full_text());
    }
}

RunRollback managed_run_rollback(const AppHandle& app, const BackupOperationGuard& guard, BackupRunNote& note,
                                 const RepoSession& session, bool remove_manifest_entry) {
    // The callbacks keep references to app, guard and note, so the returned RunRollback must not
    // outlive them; the session is copied.
    return RunRollback{
        .remove =
            [&app, &guard, session, remove_manifest_entry](const std::string& id) {
                return cleanup_cancelled_snapshot(app, guard, session, id, remove_manifest_entry);
            },
        .left_behind = [&note] { note.rollback_failed(); },
    };
}

} // namespace hoardline
