/*
 * Folds a Kopia run's two kinds of failure into one Status: a run that could not start, was
 * stopped or gave no output is reported as is, and only collected output is judged.
 */
#include "kopia/kopia_step.hpp"

#include "kopia/kopia_errors.hpp"

namespace hoardline {

Status run_kopia_step(const KopiaHost& host, const std::vector<std::string>& args, std::string_view password,
                      const RepoSession& target, const std::optional<KopiaRunControl>& control,
                      std::string_view label) {
    auto output = run_kopia_cancellable(host, args, password, target, control);
    if (!output) {
        return fail(std::move(output.error()));
    }
    if (auto error = kopia_failure_error(*output, label)) {
        return fail(std::move(*error));
    }
    return {};
}

} // namespace hoardline
