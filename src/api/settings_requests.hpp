#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"
#include "records/user_settings.hpp"

namespace hoardline {

// GET /account/settings. Fails with "Failed to get settings" (transport), "Get settings failed: {body}" (a status
// outside 2xx; the status itself is not part of the text) or "Failed to parse settings response".
Result<UserSettings> api_get_settings(const ApiClient& client);

// PUT /account/settings with every key of the record. Fails with "Failed to save settings" (transport) or
// "Save settings failed: {body}"; the body of a success is not read.
Status api_save_settings(const ApiClient& client, const UserSettings& settings);

} // namespace hoardline
