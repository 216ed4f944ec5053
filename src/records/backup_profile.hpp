#pragma once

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
    std::optional<std::string> schedule;
    std::int64_t retention = 0;
    std::string folder;
    bool enabled = false;
    std::optional<std::string> last_run;
    std::optional<std::string> next_run;
    std::uint32_t retry_count = 0;
    std::optional<std::string> retry_at;
    std::optional<std::string> last_error;
    std::optional<std::string> last_error_code;
    std::string schedule_state;
    std::optional<std::string> vault_id; // none for the managed vault
    std::string created_at;
};

} // namespace hoardline
