#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "records/account_records.hpp"
#include "records/kopia_snapshot.hpp"

#include <string>
#include <string_view>
#include <vector>

// The service's side of the backup catalogue. Each request is sent once; a failure is one error text.
namespace hoardline {

// POST /backup/enforce-retention, no body.
Result<RetentionResult> api_enforce_retention(const ApiClient& client);
// GET /backup/kopia-manifest: the catalogue as the service sent it, unchecked.
Result<JsonValue> api_fetch_kopia_manifest(const ApiClient& client);
// The same request read straight into snapshot records, in the reply's order: the fetch's failures as above,
// "Failed to parse kopia manifest" for a body that is not JSON, and `invalid_text` over the reading error for a
// JSON value that is not an array of records.
Result<std::vector<KopiaSnapshot>> api_fetch_kopia_manifest_snapshots(const ApiClient& client,
                                                                      std::string_view invalid_text);
// DELETE /backup/folders?path={folder, form-urlencoded}.
Status api_delete_folder(const ApiClient& client, std::string_view folder);
// DELETE /backup/profile-folders/{profile id, encoded as one path segment}.
Status api_detach_profile_folder(const ApiClient& client, std::string_view profile_id);
// POST /backup/profile-folders {"profileId","profileName"}: the folder the service gave the profile.
Result<std::string> api_organize_profile_folder(const ApiClient& client, std::string_view profile_id,
                                                std::string_view profile_name);

} // namespace hoardline
