#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "records/account_records.hpp"

#include <string>
#include <string_view>

// The service's side of the backup catalogue. Each request is sent once; a failure is one error text.
namespace hoardline {

// POST /backup/enforce-retention, no body.
Result<RetentionResult> api_enforce_retention(const ApiClient& client);
// GET /backup/kopia-manifest: the catalogue as the service sent it, unchecked.
Result<JsonValue> api_fetch_kopia_manifest(const ApiClient& client);
// DELETE /backup/folders?path={folder, form-urlencoded}.
Status api_delete_folder(const ApiClient& client, std::string_view folder);
// DELETE /backup/profile-folders/{profile id, encoded as one path segment}.
Status api_detach_profile_folder(const ApiClient& client, std::string_view profile_id);
// POST /backup/profile-folders {"profileId","profileName"}: the folder the service gave the profile.
Result<std::string> api_organize_profile_folder(const ApiClient& client, std::string_view profile_id,
                                                std::string_view profile_name);

} // namespace hoardline
