#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "operations/backup_context.hpp"
#include "records/backup_profile.hpp"
#include "state/app_handle.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace hoardline {

inline constexpr std::string_view PROFILE_NAME_RULE = "Enter a profile name up to 80 characters";
inline constexpr std::string_view VAULT_NOT_CONNECTED = "This storage destination is not connected on this PC";
inline constexpr std::string_view DESTINATION_FIXED =
    "A profile's storage destination cannot be changed after creation. Create a new profile to use another "
    "destination; existing restore points stay where they are.";

// What a profile's customer-owned vault needs of the customer-storage module, installed by it when the engine is
// built (`Engine::customer_vault_hooks`). Not installed: every such vault reads as not connected.
struct CustomerVaultHooks {
    // Succeeds when the vault is connected for the signed-in account.
    std::function<Status(AppStateWrapper& state, const std::string& vault_id)> check_vault;
    // Deletes the vault's restore points that carry the profile's id.
    std::function<Status(const AppHandle& app, const std::string& vault_id, const std::string& profile_id)>
        delete_profile_backups;
};

struct ProfileInput {
    std::string name;
    std::string source_path;
    std::optional<std::string> schedule;
    std::int64_t retention = 0;
    std::optional<std::string> vault_id;
};

// The signed-in account's profiles, newest first, each managed one's folder brought in line with the service.
Result<JsonValue> cmd_list_profiles(AppStateWrapper& state, const Engine& engine);
Result<JsonValue> cmd_create_profile(AppStateWrapper& state, const Engine& engine, const ProfileInput& input);
// Replaces the profile's settings and starts its schedule afresh; the destination cannot change.
Result<JsonValue> cmd_update_profile(AppStateWrapper& state, const Engine& engine, const std::string& id,
                                     const ProfileInput& input, bool enabled);
// Deletes the profile, with the restore points it made when `delete_backups`.
Result<JsonValue> cmd_delete_profile(const AppHandle& app, const std::string& id, bool delete_backups);
// Profiles kept from before accounts owned them: how many, and giving them all to the signed-in account.
Result<JsonValue> cmd_count_unowned_profiles(AppStateWrapper& state);
Result<JsonValue> cmd_claim_unowned_profiles(AppStateWrapper& state, const Engine& engine);

} // namespace hoardline
