#pragma once

#include "records/profile_plan.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace hoardline {

// A file or folder backup profile, one row of backup_profiles. The table's columns stand in
// another order (created_at before vault_id): bind and read by the column list, not by this one.
struct BackupProfile {
    std::string id;
    std::optional<std::string> owner_account; // none on profiles kept from before accounts
    std::string name;
    std::string source_path;
    ProfilePlan plan;
    std::optional<std::string> vault_id; // none for the managed vault
    std::string created_at;
};

} // namespace hoardline
