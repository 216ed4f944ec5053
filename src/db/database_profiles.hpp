#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"
#include "records/database_profile.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hoardline {

// Every statement that names one profile also names its owner key; another account's profile and
// an unknown id both fail with this text. Apart from the insert and the listing, failures carry SQLite's
// own message.
inline constexpr std::string_view DATABASE_PROFILE_NOT_AVAILABLE =
    "Database profile is not available for the signed-in account";

Result<std::vector<DatabaseProfile>> list_database_profiles(Connection& db, std::string_view owner_key);
Result<DatabaseProfile> load_database_profile(Connection& db, std::string_view id, std::string_view owner_key);

Status insert_database_profile(Connection& db, const DatabaseProfile& profile);
// Rewrites every column but id, owner_account and created_at.
Status update_database_profile(Connection& db, const DatabaseProfile& profile);
// Writes what an edit sets (the settings, folder, enabled and its fresh schedule state), never last_run or
// retention: a run recorded while the edit waited on the network keeps its result.
Status update_database_profile_settings(Connection& db, const DatabaseProfile& profile);
// Sets only the folder, so that a run holding a record read before a network wait never writes its stale columns.
Status update_database_profile_folder(Connection& db, std::string_view id, std::string_view owner_key,
                                      std::string_view folder);

Status begin_database_profile_attempt(Connection& db, std::string_view id, std::string_view owner_key);
Status record_database_profile_run(Connection& db, std::string_view id, std::string_view owner_key,
                                   std::string_view last_run, std::optional<std::string_view> next_run);
Status record_database_profile_retry(Connection& db, std::string_view id, std::string_view owner_key,
                                     std::uint32_t retry_count, std::string_view retry_at, std::string_view error_code,
                                     std::string_view error_text);
Status mark_database_profile_needs_attention(Connection& db, std::string_view id, std::string_view owner_key,
                                             std::optional<std::string_view> next_run, std::uint32_t retry_count,
                                             std::string_view error_code, std::string_view error_text);
Status advance_cancelled_database_schedule(Connection& db, std::string_view id, std::string_view owner_key,
                                           std::optional<std::string_view> next_run);

} // namespace hoardline
