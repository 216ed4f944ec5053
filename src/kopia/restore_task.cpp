#include "kopia/restore_task.hpp"

#include "kopia/kopia_command.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/kopia_runner.hpp"
#include "platform/captured_child.hpp"

#include <thread>

namespace hoardline {

Status restore_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view destination,
                    std::string_view password, const RepoSession& target, const CancelledRestores& cancels,
                    std::string_view restore_key) {
    std::vector<std::string> args{"restore", "--no-progress"};
    append_positionals(args, {snapshot_id, destination});
    auto setup = kopia_command(host, args, password, target);
    auto child = CapturedChild::start(setup);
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
            return failf("{} (process status: {})", RESTORE_CANCELLED, status->describe());
        }
        auto status = child->try_wait();
        if (!status) {
            return fail(std::move(status.error()).context("Failed to poll kopia restore"));
        }
        if (*status) {
            auto output = kopia_output_from(**status, child->collect());
            if (!output) {
                return fail(std::move(output.error()));
            }
            if (auto error = kopia_failure_error(*output, "restore")) {
                return fail(std::move(*error));
            }
            return {};
        }
        std::this_thread::sleep_for(KOPIA_POLL_INTERVAL);
    }
}

} // namespace hoardline
