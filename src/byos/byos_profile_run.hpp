#pragma once

#include "common/error.hpp"
#include "operations/backup_context.hpp"
#include "records/backup_profile.hpp"
#include "state/app_handle.hpp"

#include <string>

namespace hoardline {

// One file profile backed up into the customer vault it names, for `context`'s account: registered under the
// profile's name, a shared permit tried, connected, snapshotted, committed, the run recorded on the profile's
// row, its older restore points in the vault pruned to its retention, and one "done" event. The new restore
// point's id. Recording and pruning after the commit only log their failures.
Result<std::string> run_customer_vault_file_profile(const AppHandle& app, BackupContext context,
                                                    const BackupProfile& profile, const std::string& trigger);

// Deletes the vault's restore points that carry the profile's id, for the signed-in account.
Status delete_byos_profile_backups(const AppHandle& app, const std::string& vault_id, const std::string& profile_id);

// Installs what profiles reach customer-owned vaults through (`Engine::customer_vault_hooks`).
void install_customer_vault_hooks(Engine& engine);

} // namespace hoardline
