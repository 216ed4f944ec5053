#pragma once

#include "common/json_parser.hpp"
#include "records/database_profile.hpp"

#include <string>

namespace hoardline {

// A database profile as the database profile commands return it: camelCase keys in field order, every
// field but `owner_account`, none as null, `hasCredentials` last. The password is never part of it.
JsonValue database_profile_to_json(const DatabaseProfile& profile);
std::string serialize_database_profile(const DatabaseProfile& profile);

} // namespace hoardline
