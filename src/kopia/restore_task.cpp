/*
 * Restores a snapshot by building Kopia's arguments, running Kopia and turning the outcome into a
 * status. restore_task settles the stall limit and hands the run to run_restore_kopia, which
 * reports a stop as a cancelled restore; it then checks the output for a failure.
 * restore_item_path stands apart from that run: it only computes a target path and touches no
 * file.
 */
#include "kopia/restore_task.hpp"

#include "kopia/kopia_command.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/kopia_progress.hpp"
#include "kopia/kopia_runner.hpp"
#include "kopia/restore_cancel.hpp"

namespace hoardline {
namespace {

// Strips every leading I, then at most one Z and one D in that order, and looks for k: "IDk12"
// becomes "Dk12", then "k12", a folder; "Dab3" becomes "ab3", a file.
bool is_folder_object(std::string_view object_id) {
    while (object_id.starts_with('I')) {
        object_id.remove_prefix(1);
    }
    for (char mark : {'Z', 'D'}) {
        if (object_id.starts_with(mark)) {
            object_id.remove_prefix(1);
        }
    }
    return object_id.starts_with('k');
}

// The last name of a source path written with either separator.
std::string last_name(std::string_view path) {
    // Trailing separators go first, or "/srv/data/" would give an empty name instead of "data".
    // "/" alone still gives an empty one.
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) {
        path.remove_suffix(1);
    }
    auto cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

} // namespace

std::vector<std::string> restore_args(std::string_view snapshot_id, std::string_view target) {
    std::vector<std::string> args{"restore", "--mode=local"};
    args.insert(args.end(), KOPIA_PROGRESS_ARGS.begin(), KOPIA_PROGRESS_ARGS.end());
    append_positionals(args, {snapshot_id, target});
    return args;
}

std::filesystem::path restore_item_path(const std::filesystem::path& folder, const KopiaSnapshot& snapshot) {
    std::string name = last_name(snapshot.source_path);
    // An empty name leaves nothing to join, and "." or ".." would point at the folder itself or
    // its parent, so these also fall back to the folder.
    if (!snapshot.root_object_id || is_folder_object(*snapshot.root_object_id) || name.empty() || name == "." ||
        name == "..") {
        return folder;
    }
    return folder / name;
}

Error restore_cancelled_error(const ExitStatus& status) {
    return Error(ErrorKind::RestoreCancelled,
                 fmt::format("{} (process status: {})", RESTORE_CANCELLED, status.describe()));
}

Error restore_cancelled_error() {
    return Error(ErrorKind::RestoreCancelled, std::string(RESTORE_CANCELLED));
}

Result<KopiaOutput> run_restore_kopia(const KopiaHost& host, const std::vector<std::string>& args,
                                      std::string_view password, const RepoSession& target,
                                      const KopiaRunControl& control) {
    KopiaRunControl stopped_as_restore = control;
    // Set on a copy, so the caller's control keeps its own handler, which is overridden for this
    // run only.
    stopped_as_restore.stopped_error = [](const ExitStatus& status) { return restore_cancelled_error(status); };
    auto output = run_kopia_cancellable(host, args, password, target, stopped_as_restore);
    if (!output && output.error().kind() == ErrorKind::BackupCancelled) {
        return fail(restore_cancelled_error()); // stopped before Kopia started
    }
    return output;
}

Status restore_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view destination,
                    std::string_view password, const RepoSession& target, const KopiaRunControl& control) {
    KopiaRunControl watched = control;
    // A limit set by the caller wins over the host's.
    if (!watched.stall_limit) {
        watched.stall_limit = kopia_stall_limit(host, "restore");
    }
    auto output = run_restore_kopia(host, restore_args(snapshot_id, destination), password, target, watched);
    if (!output) {
        return fail(std::move(output.error()));
    }
    // Having an output does not yet mean success: a Kopia that ran and failed is told apart here.
    if (auto error = kopia_failure_error(*output, "restore")) {
        return fail(std::move(*error));
    }
    return {};
}

} // namespace hoardline
