/*
 * Connects to a session's repository and, for a writer, creates it when it is missing and then
 * sets the global policy. Whether the repository was just created is carried from the connect step
 * to the policy step, which adds compression only then. Up to three Kopia runs follow one another,
 * each under a control of its own, and the first failure that is not answered by a create ends the
 * task.
 */
#include "kopia/repository_tasks.hpp"

#include "common/text.hpp"
#include "kopia/kopia_command.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/kopia_step.hpp"
#include "kopia/repository_args.hpp"

namespace hoardline {

namespace {

// Each step waits on the storage's answers alone: a storage that stops answering ends it in minutes, not when the
// session's keys expire.
KopiaRunControl step_control(const std::optional<KopiaRunControl>& operation, std::string_view what) {
    // A copy, so that a limit set for one step does not carry over to the next; a limit the
    // operation brings along wins, name included.
    KopiaRunControl control = operation.value_or(KopiaRunControl{});
    if (!control.time_limit) {
        control.time_limit = KopiaTimeLimit{STORAGE_ANSWER_TIME, what, true};
    }
    return control;
}

} // namespace

Status repository_connect_task(const KopiaHost& host, const RepoSession& target, std::string_view password,
                               const std::optional<KopiaRunControl>& operation, bool writer) {
    auto storage = s3_repository_args(target);
    auto connected = run_kopia_cancellable(host, repository_args("connect", storage), password, target,
                                           step_control(operation, "repository connect"));
    if (!connected) {
        return fail(std::move(connected.error()));
    }
    bool created = false;
    if (connected->exit_code != 0) {
        std::string error_output = to_valid_utf8(connected->stderr_bytes);
        // A reader never creates: a restore from a missing repository has to fail, not leave an
        // empty one behind.
        if (!writer || !is_repository_missing_error(error_output)) {
            return fail(kopia_error("repository connect", error_output));
        }
        if (auto made = run_kopia_step(host, repository_args("create", storage), password, target,
                                       step_control(operation, "repository create"), "repository create");
            !made) {
            return made;
        }
        created = true;
    }
    // Setting the policy writes to the repository, so a session that only reads is done once
    // connected.
    if (!writer) {
        return {};
    }
    auto policy = reliability_policy_args(created);
    policy.emplace_back(KOPIA_NO_AUTO_MAINTENANCE);
    return run_kopia_step(host, policy, password, target, step_control(operation, "policy set"),
                          "backup reliability policy");
}

} // namespace hoardline
