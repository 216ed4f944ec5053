#pragma once

#include "common/json_parser.hpp"
#include "records/backup_profile.hpp"

#include <string>

namespace hoardline {

// A backup profile as the profile commands return it: snake_case keys in field order, every field but
// `owner_account`, none as null.
JsonValue backup_profile_to_json(const BackupProfile& profile);
std::string serialize_backup_profile(const BackupProfile& profile);

} // namespace hoardline
