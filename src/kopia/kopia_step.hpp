#pragma once

#include "common/error.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/kopia_runner.hpp"
#include "records/repo_session.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// One Kopia run judged by its exit code: through run_kopia_cancellable with the control (run_kopia
// without one); a run error passes through unchanged, a non-zero exit gives the failure text of `label`
// from standard error, and standard output is discarded.
Status run_kopia_step(const KopiaHost& host, const std::vector<std::string>& args, std::string_view password,
                      const RepoSession& target, const std::optional<KopiaRunControl>& control, std::string_view label);

} // namespace hoardline
