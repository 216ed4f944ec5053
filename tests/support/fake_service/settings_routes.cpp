// The account's notification settings. The webhook URL is write-only and must use https.

#include "fake_service/routes.hpp"

namespace hoardline::fake {

namespace {

// Both the writer and the reader of the preferences loop over this list, so a key added here is
// stored and answered without further changes.
constexpr const char* PREF_KEYS[] = {"backupSuccess", "backupFailure", "restoreSuccess", "restoreFailure",
                                     "backupScheduled"};

Reply get_settings(FakeState& state, const Call& call) {
    return json_reply(200, settings_json(state.settings[call.caller->user_id]));
}

// Both checks come before the stored settings are touched, so a refused request changes nothing.
Reply put_settings(FakeState& state, const Call& call) {
    auto body = body_object(call.request);
    if (!body || !body->contains("notificationPrefs") || !(*body)["notificationPrefs"].is_object()) {
        return api_error(400, "invalid_settings", "notificationPrefs is required");
    }
    // An absent URL is treated like null: it passes the check and leaves the stored webhook as it
    // is.
    const Json& url = body->contains("discordWebhookUrl") ? (*body)["discordWebhookUrl"] : Json();
    if (!url.is_null() && (!url.is_string() || !url.get<std::string>().starts_with("https://"))) {
        return api_error(400, "invalid_webhook", "The Discord webhook URL must start with https://");
    }
    StoredSettings& stored = state.settings[call.caller->user_id];
    // Clearing wins over a URL sent in the same request.
    if (body->value("clearDiscordWebhook", false)) {
        stored.webhook_url.reset();
    } else if (url.is_string()) {
        stored.webhook_url = url.get<std::string>();
    }
    // The preferences are rebuilt, not merged: a key that is missing or not a boolean becomes true
    // whatever was stored before, and unknown keys are dropped. Sending only backupSuccess as
    // false stores false for it and true for the other four.
    Json prefs = Json::object();
    for (const char* key : PREF_KEYS) {
        const Json& given = (*body)["notificationPrefs"].contains(key) ? (*body)["notificationPrefs"][key] : Json();
        prefs[key] = given.is_boolean() ? given.get<bool>() : true;
    }
    stored.prefs = std::move(prefs);
    return json_reply(200, settings_json(stored));
}

} // namespace

Json settings_json(const StoredSettings& settings) {
    Json prefs = Json::object();
    for (const char* key : PREF_KEYS) {
        // A preference that was never stored reads as true, the same default that put_settings
        // applies.
        prefs[key] = settings.prefs.value(key, true);
    }
    return Json{{"discordWebhookUrl", nullptr},
                {"clearDiscordWebhook", false},
                {"discordWebhookConfigured", settings.webhook_url.has_value()},
                {"notificationPrefs", prefs}};
}

std::vector<Route> settings_routes() {
    return {
        Route{"GET", "/account/settings", true, get_settings},
        Route{"PUT", "/account/settings", true, put_settings},
    };
}

} // namespace hoardline::fake
