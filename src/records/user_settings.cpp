/*
 * Converts the notification settings between JSON and their record, in both directions. Reading
 * starts from text or from an already parsed value and hands the nested preferences to their own
 * reader; writing mirrors this with a nested writer. Both directions use the same keys in the same
 * order, so what is written can be read back.
 */
#include "records/user_settings.hpp"

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

namespace hoardline {
namespace {

Result<NotificationPrefs> notification_prefs_from_value(const JsonValue& value) {
    NotificationPrefs p;
    RecordReader in(value, "NotificationPrefs");
    // The defaults repeat the struct's initial values and have to change with them. An empty
    // object {} therefore turns all five switches on.
    in.defaulted("backupSuccess", p.backup_success, true).defaulted("backupFailure", p.backup_failure, true);
    in.defaulted("restoreSuccess", p.restore_success, true).defaulted("restoreFailure", p.restore_failure, true);
    in.defaulted("backupScheduled", p.backup_scheduled, true);
    return in.finish(std::move(p));
}

JsonValue notification_prefs_to_value(const NotificationPrefs& p) {
    RecordWriter out;
    out.field("backupSuccess", p.backup_success).field("backupFailure", p.backup_failure);
    out.field("restoreSuccess", p.restore_success).field("restoreFailure", p.restore_failure);
    out.field("backupScheduled", p.backup_scheduled);
    return std::move(out).value();
}

} // namespace

Result<UserSettings> user_settings_from_value(const JsonValue& value) {
    UserSettings s;
    RecordReader in(value, "UserSettings");
    // The URL may be null, but an array must hold a place for it, so an empty array already fails
    // here.
    in.optional("discordWebhookUrl", s.discord_webhook_url, InArray::Required);
    in.defaulted("clearDiscordWebhook", s.clear_discord_webhook, false);
    in.defaulted("discordWebhookConfigured", s.discord_webhook_configured, false);
    // The two flags may only be left out together with the required prefs after them, so a short
    // positional form is reported at the prefs' place.
    if (value.is_array() && !value.empty() && value.size() < 4 && in.status()) {
        // For example, [null,true] has two elements, yet the error names length 3, because the
        // preferences are the fourth element and three come before them. An error from an earlier
        // element is kept, since this branch needs a good status.
        return fail("invalid length 3, expected struct UserSettings with 4 elements");
    }
    in.required("notificationPrefs", s.notification_prefs, notification_prefs_from_value);
    return in.finish(std::move(s));
}

Result<UserSettings> deserialize_user_settings(std::string_view text) {
    return read_json_text(text, user_settings_from_value);
}

JsonValue user_settings_to_json(const UserSettings& settings) {
    RecordWriter out;
    out.field("discordWebhookUrl", settings.discord_webhook_url);
    out.field("clearDiscordWebhook", settings.clear_discord_webhook);
    out.field("discordWebhookConfigured", settings.discord_webhook_configured);
    out.field("notificationPrefs", settings.notification_prefs, notification_prefs_to_value);
    return std::move(out).value();
}

std::string serialize_user_settings(const UserSettings& settings) {
    return write_json(user_settings_to_json(settings));
}

} // namespace hoardline
