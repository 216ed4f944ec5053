#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "records/new_vault.hpp"
#include "state/app_handle.hpp"

#include <string>

namespace hoardline {

// Connects a bucket or a drive folder as a vault of the signed-in account: checked, refused when already
// connected, Kopia joined to (or creating) its repository and checking the provider, the key pair kept in the
// keyring or the folder marked, the row stored. The new vault.
Result<JsonValue> cmd_byos_add_vault(const AppHandle& app, NewVault input);
// The account's vaults, newest first, each drive vault with whether its folder is present and unchanged.
Result<JsonValue> cmd_byos_list_vaults(AppStateWrapper& state);
// Points a drive vault at the folder it is found in now, after proving by its marker that it is the same vault.
Result<JsonValue> cmd_byos_relocate_vault(AppStateWrapper& state, const Engine& engine, const std::string& vault_id,
                                          const std::string& folder_path);
// Forgets the vault on this PC (the row and a bucket's keyring entry); the storage and its backups stay.
Result<JsonValue> cmd_byos_remove_vault(AppStateWrapper& state, const Engine& engine, const std::string& vault_id);

} // namespace hoardline
