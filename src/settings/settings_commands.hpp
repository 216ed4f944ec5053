#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "records/user_settings.hpp"
#include "state/app_state.hpp"

namespace hoardline {

inline constexpr std::string_view TEST_NOTIFICATION_DETAILS = "This is a test notification from Hoardline Vault.";

// The service's settings, normalised (defaults filled in, unknown keys dropped).
Result<JsonValue> cmd_get_settings(AppStateWrapper& state);
// Writes the whole record to the service; null on success.
Result<JsonValue> cmd_save_settings(AppStateWrapper& state, const UserSettings& settings);
// Asks the service for a test notice; its reply unchanged, also when it says nothing was sent.
Result<JsonValue> cmd_test_notification(AppStateWrapper& state);

// The test notice's body: details, profileName "Test", status "test", type "test".
GenericJson test_notification_body();

} // namespace hoardline
