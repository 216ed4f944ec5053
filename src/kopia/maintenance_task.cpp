/*
 * Runs Kopia's full maintenance and recovers once from a refusal over who owns it. The first run's
 * outcome picks the path: success or an unrelated failure ends the task, while an ownership
 * refusal leads on to reading the client identity, setting it as owner and running again. One
 * control serves up to three runs, so a cancellation holds across them, while the time limit
 * counts anew from each Kopia's start.
 */
#include "kopia/maintenance_task.hpp"

#include "common/error_phrases.hpp"
#include "common/text.hpp"
#include "kopia/kopia_command.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/kopia_runner.hpp"
#include "kopia/kopia_step.hpp"

namespace hoardline {
namespace {

const std::vector<std::string>& maintenance_args() {
    static const std::vector<std::string> args{"maintenance", "run", "--full", "--no-progress"};
    return args;
}

// The owner "<username>@<hostname>" named by Kopia's connection file.
Result<std::string> maintenance_owner_from_config(const std::filesystem::path& config_file) {
    auto client = kopia_client_of(config_file);
    if (!client) {
        return fail(std::move(client.error()));
    }
    return fmt::format("{}@{}", client->username, client->hostname);
}

} // namespace

Status maintenance_task(const KopiaHost& host, std::string_view password, const RepoSession& target,
                        KopiaRunControl control) {
    if (!control.time_limit) {
        control.time_limit = MAINTENANCE_TIME_LIMIT;
    }
    // Not run_kopia_step, which would turn a non-zero exit into a finished error text; the owner
    // check below needs the raw standard error.
    auto first = run_kopia_cancellable(host, maintenance_args(), password, target, control);
    if (!first) {
        return fail(std::move(first.error()));
    }
    if (first->exit_code == 0) {
        return {};
    }
    std::string error_output = to_valid_utf8(first->stderr_bytes);
    if (!has_error_kind_words(error_output, ErrorKind::MaintenanceOwnerMismatch)) {
        return fail(kopia_error("maintenance run", error_output));
    }
    auto owner = maintenance_owner_from_config(kopia_config_file(host.data_dir, target));
    if (!owner) {
        return fail(std::move(owner.error()));
    }
    // A client with username "ann" and hostname "pc1" gives "--owner=ann@pc1".
    std::vector<std::string> take_over{"maintenance", "set", fmt::format("--owner={}", *owner), "--no-progress"};
    if (auto set = run_kopia_step(host, take_over, password, target, control, "maintenance owner update"); !set) {
        return set;
    }
    return run_kopia_step(host, maintenance_args(), password, target, control, "maintenance run");
}

} // namespace hoardline
