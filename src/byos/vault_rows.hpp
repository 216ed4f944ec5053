#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"
#include "records/byos_vault.hpp"
#include "state/app_state.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// The statements on byos_vaults, every one filtered or written with the "user:{subject}" owner. The caller holds
// the state's lock, except for load_byos_vault, which takes it itself.

// The owner's vault of that id; another owner's row reads like a missing one.
Result<ByosVault> load_byos_vault(AppStateWrapper& state, std::string_view vault_id, std::string_view owner);
// Newest first.
Result<std::vector<ByosVault>> list_byos_vaults(Connection& db, std::string_view owner);
Status insert_byos_vault(Connection& db, const ByosVault& vault);
Status update_byos_vault_endpoint(Connection& db, std::string_view vault_id, std::string_view owner,
                                  std::string_view endpoint);
Status delete_byos_vault(Connection& db, std::string_view vault_id, std::string_view owner);

// How many of the owner's vaults are at this destination: a drive vault by its folder (ASCII case ignored) or its
// marker id, a bucket vault by endpoint, bucket and prefix (the provider word not compared).
Result<std::uint32_t> count_same_destination(Connection& db, const ByosVault& vault);
// The owner's other drive vaults at this folder, ASCII case ignored.
Result<std::uint32_t> count_other_filesystem_vaults_at(Connection& db, std::string_view owner,
                                                       std::string_view vault_id, std::string_view folder);
// Every backup profile on this PC that names the vault, whoever owns it.
Result<std::uint32_t> count_profiles_using_vault(Connection& db, std::string_view vault_id);

} // namespace hoardline
