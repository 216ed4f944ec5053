/*
 * Drives Kopia's snapshot create, list and delete commands and turns what they print into records
 * or errors. A create run first derives its checkpoint timing from the keys' remaining lifetime,
 * then builds the arguments, runs Kopia and reads the printed records; if the run failed, it also
 * lists the repository for what was saved but not printed, unless the keys have expired. Listings
 * share one path, in which a predicate picks the wanted elements from the parsed array, and
 * deletions share one helper. No state is kept here between calls: a run is recognised later by
 * its tag, or by its sources and start time.
 */
#include "kopia/snapshot_tasks.hpp"

#include "common/error_phrases.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "kopia/json_sequence.hpp"
#include "kopia/kopia_command.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/kopia_progress.hpp"
#include "kopia/snapshot_json.hpp"

#include <algorithm>
#include <functional>

namespace hoardline {
namespace {

// Kopia refuses a longer checkpoint interval than its default.
constexpr std::chrono::seconds KOPIA_MAX_CHECKPOINT_INTERVAL = std::chrono::minutes(45);
// Divides the whole remaining lifetime, not just the part before the wind-down. With 60 minutes
// left the interval is 15 minutes and the wind-down comes at 40, so the checkpoints due at 15 and
// 30 fall before it.
constexpr int CHECKPOINTS_PER_STRETCH = 4;
// Of the keys' remaining lifetime, the share Kopia uploads in before it is asked to wind down; the rest is for
// its last uploads and the save of what it has.
constexpr int STRETCH_SHARE_NUM = 2;
constexpr int STRETCH_SHARE_DEN = 3;

// How one Kopia run on keys that expire is split up: how often it checkpoints and when it winds down.
struct KeysStretch {
    // In whole seconds, from 1 second to 45 minutes, since the argument is written as a number
    // followed by "s".
    std::chrono::seconds checkpoint_interval;
    // On the steady clock, like the keys' expiry, so a change of the machine's time does not move
    // it.
    std::chrono::steady_clock::time_point stop_at;
};

// None for keys without an expiry: the run then gets no checkpoint argument and no moment to wind
// down.
std::optional<KeysStretch> keys_stretch(const RepoSession& target) {
    if (!target.keys_expire_at) {
        return std::nullopt;
    }
    const auto now = std::chrono::steady_clock::now();
    // Keys that have already expired count as zero time left, not as negative time; the interval
    // below then becomes 1 second and the stop time is now.
    const auto remaining = std::max(*target.keys_expire_at - now, std::chrono::steady_clock::duration::zero());
    // With 20 minutes left this gives 5 minutes; 4 hours would give 60 and is cut to 45; 3 seconds
    // divide to less than one, are truncated to 0 and raised to 1.
    const auto interval =
        std::clamp(std::chrono::duration_cast<std::chrono::seconds>(remaining / CHECKPOINTS_PER_STRETCH),
                   std::chrono::seconds(1), KOPIA_MAX_CHECKPOINT_INTERVAL);
    // Multiplies before it divides: 60 minutes become 120, then 40. The two constants divided by
    // each other first would be integer 0, and Kopia would be asked to stop at once.
    return KeysStretch{interval, now + remaining * STRETCH_SHARE_NUM / STRETCH_SHARE_DEN};
}

// The tags written here are how a run is found again: the run tag is what snapshots_of_run filters
// by and tagged_with_run compares. A run without a profile carries no profile tag at all, not an
// empty one.
std::vector<std::string> create_args(const std::vector<std::string>& paths, std::string_view trigger,
                                     const std::optional<std::string>& profile_id, std::string_view run_id,
                                     const std::optional<KeysStretch>& stretch) {
    std::vector<std::string> args{"snapshot", "create", kopia_tag_arg(TAG_BACKUP_KIND, "files"),
                                  kopia_tag_arg(TAG_TRIGGER, trigger)};
    if (profile_id) {
        args.push_back(kopia_tag_arg(TAG_PROFILE, *profile_id));
    }
    args.push_back(kopia_tag_arg(TAG_RUN, run_id));
    // Makes Kopia print the records that printed_snapshots parses from stdout.
    args.emplace_back("--json");
    args.insert(args.end(), KOPIA_UPLOAD_PROGRESS_ARGS.begin(), KOPIA_UPLOAD_PROGRESS_ARGS.end());
    args.emplace_back(KOPIA_NO_AUTO_MAINTENANCE);
    if (stretch) {
        args.push_back(fmt::format("--checkpoint-interval={}s", stretch->checkpoint_interval.count()));
    }
    // The paths go last, after every option.
    append_positionals(args, paths);
    return args;
}

// Both members can be filled at once: records that were read are kept beside the error, so that
// the caller can still remove those snapshots.
struct PrintedSnapshots {
    std::vector<KopiaSnapshot> snapshots;
    // Why the output is not exactly one complete record per source.
    std::optional<Error> error;
};

// Every snapshot object with an identifier Kopia printed, also from output that stops short or holds the wrong count.
// One Kopia left incomplete (stopped by a signal from outside, it saves what it had and ends with 0) is kept so that
// it is removed again, and fails the run.
PrintedSnapshots printed_snapshots(std::string_view stdout_bytes, std::size_t sources) {
    std::string text = to_valid_utf8(stdout_bytes);
    JsonSequenceRead read = read_json_sequence(trim_unicode(text));
    PrintedSnapshots printed;
    bool without_id = false;
    std::optional<Error> incomplete;
    for (const auto& value : read.values) {
        KopiaSnapshot snapshot = snapshot_from_kopia_json(value);
        // A record without an identifier cannot be deleted or compared later, so it is left out
        // and only remembered as a reason to fail.
        if (snapshot.id.empty()) {
            without_id = true;
            continue;
        }
        // Keeps the first incomplete snapshot's error; later ones are still collected but do not
        // replace it.
        if (!incomplete) {
            incomplete = incomplete_snapshot_error(value);
        }
        printed.snapshots.push_back(std::move(snapshot));
    }
    // One cause is reported, the most basic first: unreadable JSON, then a wrong count, then an
    // incomplete snapshot, then a missing identifier. With 3 paths and 2 objects, one of them
    // incomplete, the error is the count, yet both snapshots are returned.
    if (read.error) {
        printed.error = std::move(*read.error).context("Kopia returned invalid snapshot JSON");
    } else if (read.values.size() != sources) {
        // Counts every value read, also those without an identifier: 2 sources and 2 objects, one
        // lacking its identifier, pass this check and end at the metadata error below.
        printed.error = Error::format("expected {} snapshot object(s), Kopia printed {}", sources, read.values.size())
                            .context("Kopia returned invalid snapshot JSON");
    } else if (incomplete) {
        printed.error = std::move(incomplete);
    } else if (without_id) {
        printed.error = Error("Kopia snapshot metadata was incomplete");
    }
    return printed;
}

// Merges by identifier and keeps the record already held: A, B merged with B, C gives A, B, C.
// Each new record is compared with the growing list, so a duplicate within `found` is added once
// too.
void add_missing(std::vector<KopiaSnapshot>& saved, std::vector<KopiaSnapshot> found) {
    for (KopiaSnapshot& snapshot : found) {
        if (std::ranges::none_of(saved, [&](const KopiaSnapshot& known) { return known.id == snapshot.id; })) {
            saved.push_back(std::move(snapshot));
        }
    }
}

// Shared by the three public deletions. Deleting a snapshot that is already gone succeeds, so a
// caller may repeat a deletion whose outcome it does not know.
Status delete_snapshot(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                       const RepoSession& target, std::string_view label, KopiaRunControl control) {
    // Without "--delete" Kopia only reports what it would delete.
    std::vector<std::string> args{"snapshot", "delete", "--delete", KOPIA_NO_AUTO_MAINTENANCE};
    append_positionals(args, {snapshot_id});
    // Only fills a gap: a limit the caller has set stays as it is.
    if (!control.time_limit) {
        control.time_limit = SNAPSHOT_DELETE_TIME_LIMIT;
    }
    auto output = run_kopia_cancellable(host, args, password, target, control);
    if (!output) {
        return fail(std::move(output.error()));
    }
    if (output->exit_code == 0) {
        return {};
    }
    // Looked at before the exit code is turned into an error. Both streams are searched as one
    // text, and the line break keeps the last word of stdout apart from the first word of stderr.
    if (has_error_kind_words(output->stdout_bytes + "\n" + output->stderr_bytes, ErrorKind::SnapshotMissing)) {
        return {};
    }
    return fail(kopia_error(label, to_valid_utf8(output->stderr_bytes)));
}

// The snapshot objects "snapshot list --all --json" prints with these further arguments.
Result<JsonValue> listed_values(const KopiaHost& host, std::vector<std::string> args, std::string_view password,
                                const RepoSession& target, KopiaRunControl control) {
    // Put in front, so the caller's own arguments, such as a tag filter, follow the command they
    // belong to.
    args.insert(args.begin(), {"snapshot", "list", "--all", "--json"});
    if (!control.time_limit) {
        control.time_limit = SNAPSHOT_LIST_TIME_LIMIT;
    }
    auto output = run_kopia_cancellable(host, args, password, target, control);
    if (!output) {
        return fail(std::move(output.error()));
    }
    // Comes before parsing, so that a failed command is reported as Kopia's failure and not as bad
    // JSON.
    if (auto error = kopia_failure_error(*output, "snapshot list")) {
        return fail(std::move(*error));
    }
    std::string text = to_valid_utf8(output->stdout_bytes);
    auto listed = parse_json(trim_unicode(text));
    if (!listed) {
        return fail(std::move(listed.error()));
    }
    // Valid JSON of another shape stops here, because listed_snapshots walks the elements as
    // snapshot objects.
    if (!listed->is_array()) {
        return fail("Kopia's snapshot list is not an array");
    }
    return listed;
}

// The listed snapshots with an identifier that `keep` takes.
Result<std::vector<KopiaSnapshot>> listed_snapshots(const KopiaHost& host, std::vector<std::string> args,
                                                    std::string_view password, const RepoSession& target,
                                                    const std::function<bool(const JsonValue&)>& keep,
                                                    KopiaRunControl control = {}) {
    auto listed = listed_values(host, std::move(args), password, target, std::move(control));
    if (!listed) {
        return fail(std::move(listed.error()));
    }
    std::vector<KopiaSnapshot> snapshots;
    for (const JsonValue& element : *listed) {
        KopiaSnapshot snapshot = snapshot_from_kopia_json(element);
        // The predicate gets the raw JSON element, not the record, because the checks below read
        // its tags and its source's user and host.
        if (!snapshot.id.empty() && keep(element)) {
            snapshots.push_back(std::move(snapshot));
        }
    }
    return snapshots;
}

// For callers that filter through Kopia's arguments or want the whole list.
bool any_snapshot(const JsonValue& /*element*/) {
    return true;
}

// Whether the listed snapshot's source is filed under this connection's user and host.
bool filed_by(const JsonValue& element, const KopiaClient& client) {
    // A source that is missing or is not an object means "not ours", not an error, so one odd
    // element does not fail the whole listing.
    auto source = element.find("source");
    if (source == element.end() || !source->is_object()) {
        return false;
    }
    auto user = source->find("userName");
    auto host = source->find("host");
    // The type checks must come before get_ref, which needs a value that is a string. Both names
    // must match exactly, including letter case.
    return user != source->end() && user->is_string() && user->get_ref<const std::string&>() == client.username &&
           host != source->end() && host->is_string() && host->get_ref<const std::string&>() == client.hostname;
}

// An untagged checkpoint is the run's when it is of one of the run's sources on this machine (another machine of a
// shared repository may be saving a same-named folder) and began once the run had begun.
bool checkpoint_of(const JsonValue& element, const KopiaClient& client, const std::vector<std::string>& sources,
                   std::chrono::system_clock::time_point started_at) {
    // A complete snapshot without the run's tag is never claimed here, even if it is of the same
    // folder and time.
    if (!kopia_incomplete_reason(element) || !filed_by(element, client)) {
        return false;
    }
    KopiaSnapshot snapshot = snapshot_from_kopia_json(element);
    auto start = parse_rfc3339(snapshot.start_time);
    // A start time that cannot be read rules the snapshot out. The bound is inclusive: for a run
    // begun at 10:00:00, a checkpoint of 10:00:00 counts and one of 09:59:59 does not. The path
    // must equal one of the sources as text.
    return start && *start >= started_at && std::ranges::find(sources, snapshot.source_path) != sources.end();
}

bool tagged_with_run(const JsonValue& element, std::string_view run_id) {
    auto tags = element.find("tags");
    if (tags == element.end() || !tags->is_object()) {
        return false;
    }
    // In the listing the key carries a "tag:" prefix in front of the tag's name.
    auto tag = tags->find(fmt::format("tag:{}", TAG_RUN));
    return tag != tags->end() && tag->is_string() && tag->get<std::string>() == run_id;
}

} // namespace

// Kopia does the filtering by tag, so untagged checkpoints are not found this way;
// snapshots_left_by_run covers those.
Result<std::vector<KopiaSnapshot>> snapshots_of_run(const KopiaHost& host, std::string_view run_id,
                                                    std::string_view password, const RepoSession& target) {
    return listed_snapshots(host, {kopia_tag_arg(TAG_RUN, run_id)}, password, target, any_snapshot);
}

Result<std::vector<KopiaSnapshot>> snapshots_left_by_run(const KopiaHost& host, const SnapshotRunTrace& run,
                                                         std::string_view password, const RepoSession& target) {
    // Read before the listing, because filed_by needs the user and host; if they cannot be read,
    // the lookup fails instead of returning the tagged snapshots alone.
    auto client = kopia_client_of(kopia_config_file(host.data_dir, target));
    if (!client) {
        return fail(std::move(client.error()));
    }
    // Lists everything without a tag argument, which would hide the untagged checkpoints, and
    // tests each element both ways in a single listing.
    return listed_snapshots(host, {}, password, target, [&](const JsonValue& element) {
        return tagged_with_run(element, run.run_id) || checkpoint_of(element, *client, run.sources, run.started_at);
    });
}

Result<bool> snapshot_in_repository(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                                    const RepoSession& target, KopiaRunControl control) {
    // A listing that fails is returned as an error and not as false, so "not there" always rests
    // on a list that was read.
    auto snapshots = listed_snapshots(host, {}, password, target, any_snapshot, std::move(control));
    if (!snapshots) {
        return fail(std::move(snapshots.error()));
    }
    return std::ranges::any_of(*snapshots, [&](const KopiaSnapshot& snapshot) { return snapshot.id == snapshot_id; });
}

// Failure and saved snapshots are worked out separately: what Kopia printed is read however the
// run ended, then one failure is chosen, then the saved list is completed from the repository if
// there was a failure.
SnapshotCreateRun snapshot_create_task(const KopiaHost& host, const std::vector<std::string>& paths,
                                       std::string_view trigger, const std::optional<std::string>& profile_id,
                                       std::string_view run_id, std::string_view password, const RepoSession& target,
                                       const KopiaRunControl& operation,
                                       std::chrono::system_clock::time_point run_started_at) {
    const SnapshotRunTrace trace{std::string(run_id), paths, run_started_at};
    const std::optional<KeysStretch> stretch = keys_stretch(target);
    KopiaRunControl control = operation;
    // The operation's own stall limit wins over the default for this command.
    if (!control.stall_limit) {
        control.stall_limit = kopia_stall_limit(host, "snapshot create");
    }
    if (stretch) {
        control.stop_at_checkpoint = stretch->stop_at;
    }
    auto run =
        run_kopia_watched(host, create_args(paths, trigger, profile_id, run_id, stretch), password, target, control);
    // An error here, unlike run->stopped below, ends the task without a lookup, with an empty
    // saved list.
    if (!run) {
        return {{}, std::move(run.error())};
    }
    SnapshotCreateRun result;
    std::optional<Error> unreadable;
    // Read even when Kopia was stopped or failed, since it may have printed records first. The
    // reading error is held back, because a stronger cause may explain it.
    if (run->output) {
        PrintedSnapshots printed = printed_snapshots(run->output->stdout_bytes, paths.size());
        result.saved = std::move(printed.snapshots);
        unreadable = std::move(printed.error);
    }
    // The first cause that applies wins. A run stopped after printing 1 of 3 records reports the
    // stop, not the wrong count; only a run Kopia ended without failure reports its output error,
    // or none.
    if (run->stopped) {
        result.failure = std::move(*run->stopped);
    } else if (!run->output) {
        result.failure = std::move(run->output.error());
    } else if (auto error = kopia_failure_error(*run->output, "snapshot create")) {
        result.failure = std::move(*error);
    } else {
        result.failure = std::move(unreadable);
    }
    // Looks at the operation as well as the stop's kind, so a sign-out also counts when the run
    // ended for another reason.
    const bool signed_out =
        operation.cancel.cancelled() || (run->stopped && run->stopped->kind() == ErrorKind::BackupCancelled);
    // Needs a failure: a run asked to wind down that still finished every path is a plain success.
    // One that saved an incomplete snapshot and exited with 0 has failed through
    // printed_snapshots, and counts as stopped for its keys.
    result.stopped_for_keys =
        result.failure && !signed_out && (run->asked_to_stop || (run->stopped && repository_keys_expired(target)));
    if (result.stopped_for_keys && repository_keys_expired(target)) {
        // Left to the caller to look up on renewed keys.
        result.saved_known = false;
    } else if (result.failure) {
        // Kopia may have saved more than it printed before it failed or was stopped: its tag names them, and its
        // untagged checkpoints are found by their sources and times.
        auto tagged = snapshots_left_by_run(host, trace, password, target);
        // The listing repeats the snapshots already printed, hence the merge by identifier.
        if (tagged) {
            add_missing(result.saved, std::move(*tagged));
        } else {
            // The run's own failure stays the reported one; the lookup's error is only logged and
            // marks the list as possibly short.
            result.saved_known = false;
            log_message("kopia", "Could not look up the snapshots of a failed snapshot run: {}",
                        tagged.error().full_text());
        }
    }
    return result;
}

Status snapshot_delete_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                            const RepoSession& target) {
    // The empty control leaves the time limit to delete_snapshot's default.
    return delete_snapshot(host, snapshot_id, password, target, "snapshot delete", {});
}

Status snapshot_delete_watched_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                                    const RepoSession& target, KopiaRunControl control) {
    // The caller's time limit is kept if it has one.
    return delete_snapshot(host, snapshot_id, password, target, "snapshot delete", std::move(control));
}

Status cancelled_snapshot_delete_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                                      const RepoSession& target) {
    return delete_snapshot(host, snapshot_id, password, target, "cancelled snapshot delete", {});
}

} // namespace hoardline
