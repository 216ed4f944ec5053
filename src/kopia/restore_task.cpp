#include "kopia/restore_task.hpp"

#include "kopia/kopia_command.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/kopia_progress.hpp"
#include "kopia/kopia_runner.hpp"
#include "platform/captured_child.hpp"

#include <chrono>
#include <thread>

namespace hoardline {
namespace {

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
    if (!snapshot.root_object_id || is_folder_object(*snapshot.root_object_id) || name.empty() || name == "." ||
        name == "..") {
        return folder;
    }
    return folder / name;
}

Status restore_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view destination,
                    std::string_view password, const RepoSession& target, const CancelledRestores& cancels,
                    std::string_view restore_key) {
    auto setup = kopia_command(host, restore_args(snapshot_id, destination), password, target);
    KopiaProgressWatch progress;
    const KopiaStallLimit stall = kopia_stall_limit(host, "restore");
    auto child = CapturedChild::start(setup, CaptureOptions{.stderr_sink = progress.sink()});
    if (!child) {
        return fail(kopia_exec_error(std::move(child.error()), setup.program));
    }
    while (true) {
        if (restore_cancel_requested(cancels, restore_key)) {
            (void)child->kill_group();
            auto status = child->wait();
            if (!status) {
                return fail(std::move(status.error()).context("Failed to stop kopia restore"));
            }
            (void)child->collect();
            return fail(ErrorKind::RestoreCancelled,
                        fmt::format("{} (process status: {})", RESTORE_CANCELLED, status->describe()));
        }
        auto status = child->try_wait();
        if (!status) {
            return fail(std::move(status.error()).context("Failed to poll kopia restore"));
        }
        if (!*status && repository_keys_expired(target)) {
            (void)child->kill_group();
            (void)child->wait();
            (void)child->collect();
            return fail(repository_keys_expired_error());
        }
        if (!*status && std::chrono::steady_clock::now() - progress.last_moved() >= stall.limit) {
            (void)child->kill_group();
            (void)child->wait();
            (void)child->collect();
            return fail(kopia_stall_error(stall, target));
        }
        if (*status) {
            auto output = kopia_output_from(**status, child->collect());
            if (!output) {
                return fail(std::move(output.error()));
            }
            output->stderr_bytes = progress.text();
            if (auto error = kopia_failure_error(*output, "restore")) {
                return fail(std::move(*error));
            }
            return {};
        }
        std::this_thread::sleep_for(KOPIA_POLL_INTERVAL);
    }
}

} // namespace hoardline
