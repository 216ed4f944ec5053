#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

// Which events are notified; a switch the service leaves out is on.
struct NotificationPrefs {
    bool backup_success = true;
    bool backup_failure = true;
    bool restore_success = true;
    bool restore_failure = true;
    bool backup_scheduled = true;
};

// The notification settings as the service keeps them; nothing of it is stored here. The webhook URL
// carries the webhook's secret: it is passed on, never logged.
struct UserSettings {
    std::optional<std::string> discord_webhook_url; // none leaves a stored URL as it is
    bool clear_discord_webhook = false;
    bool discord_webhook_configured = false;
    NotificationPrefs notification_prefs;
};

// Reads the settings from an object (absent keys take their defaults, `notificationPrefs` is required)
// or the positional form; the first from a parsed value (the `settings` argument), the second from text
// (the service's reply).
Result<UserSettings> user_settings_from_value(const JsonValue& value);
Result<UserSettings> deserialize_user_settings(std::string_view text);

// Every key, always, in field order; none is written as null.
JsonValue user_settings_to_json(const UserSettings& settings);
std::string serialize_user_settings(const UserSettings& settings);

} // namespace hoardline
