/*
 * Declares one entry point for each CommandKind; all take the shared Context by reference and give
 * back an Outcome without a value, so the caller learns of a failure from the result, not from a
 * printed text.
 */
#pragma once

#include "support/kopia_standin/session.hpp"

namespace hoardline::kopia_standin {

Outcome<void> run_repository_connect(Context& context);
Outcome<void> run_repository_create(Context& context);
Outcome<void> run_validate_provider(Context& context);
Outcome<void> run_policy_set(Context& context);

Outcome<void> run_snapshot_create(Context& context);
Outcome<void> run_snapshot_list(Context& context);
Outcome<void> run_snapshot_delete(Context& context);

Outcome<void> run_restore(Context& context);
Outcome<void> run_content_show(Context& context);
Outcome<void> run_show(Context& context);

Outcome<void> run_maintenance_run(Context& context);
Outcome<void> run_maintenance_set(Context& context);
Outcome<void> run_maintenance_info(Context& context);

} // namespace hoardline::kopia_standin
