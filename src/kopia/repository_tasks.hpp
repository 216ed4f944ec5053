#pragma once

#include "common/error.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/kopia_runner.hpp"
#include "records/repo_session.hpp"

#include <optional>
#include <string_view>

namespace hoardline {

// Blocking: connects Kopia to the managed vault's S3 repository. A writer (a session requested in the
// mode "backup") creates a repository Kopia reports missing and then applies the global reliability
// policy; a reader only connects. With an operation every run stops when the user signs out. Each run is killed once
// the storage has not answered for STORAGE_ANSWER_TIME (unless the operation sets a limit), with
// kopia_time_limit_error. Failures: the run's own
// error unchanged, else the texts of kopia_error for "repository connect", "repository create" or "backup reliability
// policy".
Status repository_connect_task(const KopiaHost& host, const RepoSession& target, std::string_view password,
                               const std::optional<KopiaRunControl>& operation, bool writer);

} // namespace hoardline
