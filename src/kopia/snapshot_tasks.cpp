#include "kopia/snapshot_tasks.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "kopia/json_sequence.hpp"
#include "kopia/kopia_command.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/snapshot_json.hpp"

#include <algorithm>

namespace hoardline {
namespace {

constexpr std::string_view NO_SNAPSHOTS_MATCHED = "no snapshots matched";

std::vector<std::string> create_args(const std::vector<std::string>& paths, std::string_view trigger,
                                     const std::optional<std::string>& profile_id, std::string_view run_id) {
    std::vector<std::string> args{"snapshot", "create", kopia_tag_arg(TAG_BACKUP_KIND, "files"),
                                  kopia_tag_arg(TAG_TRIGGER, trigger)};
    if (profile_id) {
        args.push_back(kopia_tag_arg(TAG_PROFILE, *profile_id));
    }
    args.push_back(kopia_tag_arg(TAG_RUN, run_id));
    args.emplace_back("--json");
    args.emplace_back("--no-progress");
    append_positionals(args, paths);
    return args;
}

struct PrintedSnapshots {
    std::vector<KopiaSnapshot> snapshots;
    // Why the output is not exactly one complete record per source.
    std::optional<Error> error;
};

// Every complete snapshot object Kopia printed, also from output that stops short or holds the wrong count.
PrintedSnapshots printed_snapshots(std::string_view stdout_bytes, std::size_t sources) {
    std::string text = to_valid_utf8(stdout_bytes);
    JsonSequenceRead read = read_json_sequence(trim_unicode(text));
    PrintedSnapshots printed;
    bool incomplete = false;
    for (const auto& value : read.values) {
        KopiaSnapshot snapshot = snapshot_from_kopia_json(value);
        if (snapshot.id.empty()) {
            incomplete = true;
        } else {
            printed.snapshots.push_back(std::move(snapshot));
        }
    }
    if (read.error) {
        printed.error = std::move(*read.error).context("Kopia returned invalid snapshot JSON");
    } else if (read.values.size() != sources) {
        printed.error = Error::format("expected {} snapshot object(s), Kopia printed {}", sources, read.values.size())
                            .context("Kopia returned invalid snapshot JSON");
    } else if (incomplete) {
        printed.error = Error("Kopia snapshot metadata was incomplete");
    }
    return printed;
}

void add_missing(std::vector<KopiaSnapshot>& saved, std::vector<KopiaSnapshot> found) {
    for (KopiaSnapshot& snapshot : found) {
        if (std::ranges::none_of(saved, [&](const KopiaSnapshot& known) { return known.id == snapshot.id; })) {
            saved.push_back(std::move(snapshot));
        }
    }
}

Status delete_snapshot(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                       const RepoSession& target, std::string_view label) {
    std::vector<std::string> args{"snapshot", "delete", "--delete"};
    append_positionals(args, {snapshot_id});
    auto output = run_kopia(host, args, password, target);
    if (!output) {
        return fail(std::move(output.error()));
    }
    if (output->exit_code == 0) {
        return {};
    }
    std::string both = ascii_lowercase(output->stdout_bytes + "\n" + output->stderr_bytes);
    if (both.find(NO_SNAPSHOTS_MATCHED) != std::string::npos) {
        return {};
    }
    return fail(kopia_error(label, to_valid_utf8(output->stderr_bytes)));
}

// The snapshots "snapshot list --all --json" prints with these further arguments.
Result<std::vector<KopiaSnapshot>> listed_snapshots(const KopiaHost& host, std::vector<std::string> args,
                                                    std::string_view password, const RepoSession& target) {
    args.insert(args.begin(), {"snapshot", "list", "--all", "--json"});
    auto output = run_kopia(host, args, password, target);
    if (!output) {
        return fail(std::move(output.error()));
    }
    if (auto error = kopia_failure_error(*output, "snapshot list")) {
        return fail(std::move(*error));
    }
    std::string text = to_valid_utf8(output->stdout_bytes);
    auto listed = parse_json(trim_unicode(text));
    if (!listed) {
        return fail(std::move(listed.error()));
    }
    if (!listed->is_array()) {
        return fail("Kopia's snapshot list is not an array");
    }
    std::vector<KopiaSnapshot> snapshots;
    for (const JsonValue& element : *listed) {
        KopiaSnapshot snapshot = snapshot_from_kopia_json(element);
        if (!snapshot.id.empty()) {
            snapshots.push_back(std::move(snapshot));
        }
    }
    return snapshots;
}

} // namespace

Result<std::vector<KopiaSnapshot>> snapshots_of_run(const KopiaHost& host, std::string_view run_id,
                                                    std::string_view password, const RepoSession& target) {
    return listed_snapshots(host, {kopia_tag_arg(TAG_RUN, run_id)}, password, target);
}

Result<bool> snapshot_in_repository(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                                    const RepoSession& target) {
    auto snapshots = listed_snapshots(host, {}, password, target);
    if (!snapshots) {
        return fail(std::move(snapshots.error()));
    }
    return std::ranges::any_of(*snapshots, [&](const KopiaSnapshot& snapshot) { return snapshot.id == snapshot_id; });
}

SnapshotCreateRun snapshot_create_task(const KopiaHost& host, const std::vector<std::string>& paths,
                                       std::string_view trigger, const std::optional<std::string>& profile_id,
                                       std::string_view run_id, std::string_view password, const RepoSession& target,
                                       const KopiaRunControl& operation) {
    auto run = run_kopia_watched(host, create_args(paths, trigger, profile_id, run_id), password, target, operation);
    if (!run) {
        return {{}, std::move(run.error())};
    }
    SnapshotCreateRun result;
    std::optional<Error> unreadable;
    if (run->output) {
        PrintedSnapshots printed = printed_snapshots(run->output->stdout_bytes, paths.size());
        result.saved = std::move(printed.snapshots);
        unreadable = std::move(printed.error);
    }
    if (run->stopped) {
        result.failure = std::move(*run->stopped);
    } else if (!run->output) {
        result.failure = std::move(run->output.error());
    } else if (auto error = kopia_failure_error(*run->output, "snapshot create")) {
        result.failure = std::move(*error);
    } else {
        result.failure = std::move(unreadable);
    }
    if (result.failure) {
        // Kopia may have saved more than it printed before it failed or was stopped; its tag names them all.
        auto tagged = snapshots_of_run(host, run_id, password, target);
        if (tagged) {
            add_missing(result.saved, std::move(*tagged));
        } else {
            result.saved_known = false;
            log_message("kopia", "Could not look up the snapshots of a failed snapshot run: {}",
                        tagged.error().full_text());
        }
    }
    return result;
}

Status snapshot_delete_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                            const RepoSession& target) {
    return delete_snapshot(host, snapshot_id, password, target, "snapshot delete");
}

Status cancelled_snapshot_delete_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                                      const RepoSession& target) {
    return delete_snapshot(host, snapshot_id, password, target, "cancelled snapshot delete");
}

} // namespace hoardline
