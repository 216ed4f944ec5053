#pragma once

#include "common/error.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/kopia_runner.hpp"
#include "records/repo_session.hpp"

#include <string_view>

namespace hoardline {

// Blocking: Kopia's full maintenance of a connected repository, each run stopped when the control is cancelled
// and killed at MAINTENANCE_TIME_LIMIT. When Kopia refuses because another "designated user" owns maintenance,
// the `username`@`hostname` of this machine's "repository.config" takes ownership and the maintenance runs once
// more; a second refusal is reported.
Status maintenance_task(const KopiaHost& host, std::string_view password, const RepoSession& target,
                        KopiaRunControl control = {});

} // namespace hoardline
