#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "platform/keyring.hpp"
#include "records/database_profile.hpp"
#include "state/app_handle.hpp"
#include "state/engine.hpp"

#include <string>

namespace hoardline {

// Saves a new profile once its tools and connection are proved against the server: the password in the keyring,
// a folder from the service, the row; each undone when a later step fails.
Result<JsonValue> cmd_create_database_profile(AppStateWrapper& state, Engine& engine,
                                              const DatabaseProfileInput& input);
// Replaces a profile's settings after the same proof; a password that cannot be kept with its row is taken back.
Result<JsonValue> cmd_update_database_profile(AppStateWrapper& state, Engine& engine, const std::string& id,
                                              const DatabaseProfileInput& input, bool enabled);
// The account's profiles, each with the folder the service names for it (stored when it changed).
Result<JsonValue> cmd_list_database_profiles(AppStateWrapper& state);
// Deletes a profile at the service (its folder with its backups, or the folder only detached), its row and its
// password, under a shared engine permit.
Result<JsonValue> cmd_delete_database_profile(const AppHandle& app, const std::string& id, bool delete_backups);

// Where the engine keeps database passwords; null without a keyring.
SecretStore* database_keyring(const Engine& engine);

} // namespace hoardline
