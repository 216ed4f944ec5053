#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"
#include "records/backup_profile.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hoardline {

// Every statement that names one profile also names its owner key; a profile of another account,
// a deleted one and an unknown id all fail with this text.
inline constexpr std::string_view PROFILE_NOT_AVAILABLE = "Profile is not available for the signed-in account";

Result<std::vector<BackupProfile>> list_all_backup_profiles(Connection& db);
Result<std::vector<BackupProfile>> list_backup_profiles(Connection& db, std::string_view owner_key);
Result<BackupProfile> load_backup_profile(Connection& db, std::string_view id, std::string_view owner_key);

Status insert_backup_profile(Connection& db, const BackupProfile& profile);
// Rewrites every column but id, owner_account and created_at; the owner test uses IS, so a
// record without owner matches a legacy row without owner.
Status update_backup_profile(Connection& db, const BackupProfile& profile);
// Sets only the folder, so that a run holding a record read before a network wait never writes its stale columns.
Status update_profile_folder(Connection& db, std::string_view id, std::string_view owner_key, std::string_view folder);
// Removes the profile and its legacy file_snapshots rows in one transaction.
Status delete_backup_profile(Connection& db, std::string_view id, std::string_view owner_key);

Status begin_profile_attempt(Connection& db, std::string_view id, std::string_view owner_key);
Status record_profile_run(Connection& db, std::string_view id, std::string_view owner_key, std::string_view last_run,
                          std::optional<std::string_view> next_run);
Status record_profile_retry(Connection& db, std::string_view id, std::string_view owner_key, std::uint32_t retry_count,
                            std::string_view retry_at, std::string_view error_code, std::string_view error_text);
Status mark_profile_needs_attention(Connection& db, std::string_view id, std::string_view owner_key,
                                    std::optional<std::string_view> next_run, std::uint32_t retry_count,
                                    std::string_view error_code, std::string_view error_text);
Status advance_cancelled_profile_schedule(Connection& db, std::string_view id, std::string_view owner_key,
                                          std::optional<std::string_view> next_run);

// Profiles without an owner (kept from before accounts existed).
Result<std::uint64_t> count_legacy_profiles(Connection& db);
Result<std::uint64_t> claim_legacy_profiles(Connection& db, std::string_view owner_key);

// Moves the rows of both profile tables whose owner equals old_key but for ASCII letter case to
// new_key, in one transaction; the number of rows moved. Failures carry SQLite's own message.
Result<std::uint64_t> migrate_owner_account(Connection& db, std::string_view old_key, std::string_view new_key);

} // namespace hoardline
