/*
 * Checks how user settings are read, by writing the result back and comparing text. Each input
 * goes through deserialize_user_settings; a record then goes through serialize_user_settings,
 * while a failure contributes its message, so one output string per row covers both outcomes. The
 * written form spells out each default, which makes visible what the reader filled in. A separate
 * test starts from a record built in code and checks the same defaults without the reader.
 */
#include "record_cases.hpp"
#include "records/user_settings.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

// The output is the settings written back, or the failure text.
using SettingsCase = record_cases::RoundTripCase;

class ReadUserSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(ReadUserSettings, ReadsBothFormsOrFails) {
    Result<UserSettings> read = deserialize_user_settings(GetParam().input);
    // Messages are compared in full here, not by their beginning as expect_read does, so a row has
    // to include the line and column where the parser adds them.
    EXPECT_EQ(read ? serialize_user_settings(*read) : read.error().message(), GetParam().output);
}

// What the reader fills in when nothing is chosen: no URL, both webhook flags false and the five
// notification switches true.
const std::string DEFAULTS =
    R"({"discordWebhookUrl":null,"clearDiscordWebhook":false,"discordWebhookConfigured":false,)"
    R"("notificationPrefs":{"backupSuccess":true,"backupFailure":true,"restoreSuccess":true,)"
    R"("restoreFailure":true,"backupScheduled":true}})";

// `notificationPrefs` must be present, yet it may be empty, and its missing switches become true.
// An empty URL stays "" and is not merged with null. In an array the URL needs a value, the two
// flags may be absent, and the prefs are required again. The length in a failure is therefore the
// position where reading stopped, not the count given: [null] passes over both flags, finds no
// fourth value and reports 3, just as [null,false,false] does. [7] fails on its type before its
// length matters. Nested prefs may be a short array too: [false,true] leaves three switches at
// true.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadUserSettings,
    testing::Values(
        SettingsCase{"OnlyEmptyPrefs", R"({"notificationPrefs":{}})", DEFAULTS},
        SettingsCase{
            "AllGiven",
            R"({"discordWebhookUrl":"https://discord.example/api/webhooks/1/x","clearDiscordWebhook":true,)"
            R"("discordWebhookConfigured":true,"notificationPrefs":{"backupSuccess":false,)"
            R"("backupFailure":false,"restoreSuccess":false,"restoreFailure":false,"backupScheduled":false}})",
            R"({"discordWebhookUrl":"https://discord.example/api/webhooks/1/x","clearDiscordWebhook":true,)"
            R"("discordWebhookConfigured":true,"notificationPrefs":{"backupSuccess":false,)"
            R"("backupFailure":false,"restoreSuccess":false,"restoreFailure":false,"backupScheduled":false}})"},
        SettingsCase{"OneSwitchOff", R"({"notificationPrefs":{"backupSuccess":false}})",
                     R"({"discordWebhookUrl":null,"clearDiscordWebhook":false,"discordWebhookConfigured":false,)"
                     R"("notificationPrefs":{"backupSuccess":false,"backupFailure":true,"restoreSuccess":true,)"
                     R"("restoreFailure":true,"backupScheduled":true}})"},
        SettingsCase{"EmptyUrlKept", R"({"discordWebhookUrl":"","notificationPrefs":{}})",
                     R"({"discordWebhookUrl":"","clearDiscordWebhook":false,"discordWebhookConfigured":false,)"
                     R"("notificationPrefs":{"backupSuccess":true,"backupFailure":true,"restoreSuccess":true,)"
                     R"("restoreFailure":true,"backupScheduled":true}})"},
        SettingsCase{"UnknownKeysAtBothLevels",
                     R"({"updatedAt":"2026-03-01","notificationPrefs":{"updatedAt":[1]},"discordWebhookUrl":null})",
                     DEFAULTS},
        SettingsCase{"EmptyObject", "{}", "missing field `notificationPrefs`"},
        SettingsCase{"NullPrefs", R"({"notificationPrefs":null})",
                     "invalid type: null, expected struct NotificationPrefs"},
        SettingsCase{"SwitchAsNumber", R"({"notificationPrefs":{"backupScheduled":0}})",
                     "invalid type: integer, expected a boolean"},
        SettingsCase{"SwitchAsText", R"({"notificationPrefs":{"backupScheduled":"false"}})",
                     "invalid type: string, expected a boolean"},
        SettingsCase{"NullFlag", R"({"clearDiscordWebhook":null,"notificationPrefs":{}})",
                     "invalid type: null, expected a boolean"},
        SettingsCase{"UrlAsNumber", R"({"discordWebhookUrl":1,"notificationPrefs":{}})",
                     "invalid type: integer, expected a string"},
        SettingsCase{"RepeatedKey", R"({"notificationPrefs":{},"notificationPrefs":{}})",
                     "duplicate field `notificationPrefs` at line 1 column 43"},
        SettingsCase{"RepeatedNestedKey", R"({"notificationPrefs":{"backupSuccess":true,"backupSuccess":true}})",
                     "duplicate field `backupSuccess` at line 1 column 58"},
        SettingsCase{"NotARecord", R"("settings")", "invalid type: string, expected struct UserSettings"},
        SettingsCase{"Positional", "[null,false,false,[]]", DEFAULTS},
        SettingsCase{"PositionalPrefs", R"({"notificationPrefs":[false,true]})",
                     R"({"discordWebhookUrl":null,"clearDiscordWebhook":false,"discordWebhookConfigured":false,)"
                     R"("notificationPrefs":{"backupSuccess":false,"backupFailure":true,"restoreSuccess":true,)"
                     R"("restoreFailure":true,"backupScheduled":true}})"},
        SettingsCase{"PositionalOnlyNull", "[null]", "invalid length 3, expected struct UserSettings with 4 elements"},
        SettingsCase{"PositionalThree", "[null,false,false]",
                     "invalid length 3, expected struct UserSettings with 4 elements"},
        SettingsCase{"PositionalShortWrongType", "[7]", "invalid type: integer, expected a string"},
        SettingsCase{"PositionalEmpty", "[]", "invalid length 0, expected struct UserSettings with 4 elements"},
        SettingsCase{"PositionalTooLong", "[null,false,false,[],1]",
                     "invalid length 5, expected fewer elements in array"},
        SettingsCase{"PositionalPrefsTooLong", R"({"notificationPrefs":[true,true,true,true,true,true]})",
                     "invalid length 6, expected fewer elements in array"}),
    record_cases::CaseName{});

// Covers the defaults of the type itself, which code that builds settings without parsing relies
// on.
TEST(UserSettingsJson, NewRecordHasEverySwitchOnAndNoUrl) {
    UserSettings settings;
    // One switch is turned off so that the expected text also ties this member to the
    // `restoreFailure` key; if two switches were mixed up, the false would appear under another
    // name.
    settings.notification_prefs.restore_failure = false;
    EXPECT_EQ(serialize_user_settings(settings),
              R"({"discordWebhookUrl":null,"clearDiscordWebhook":false,"discordWebhookConfigured":false,)"
              R"("notificationPrefs":{"backupSuccess":true,"backupFailure":true,"restoreSuccess":true,)"
              R"("restoreFailure":false,"backupScheduled":true}})");
}

} // namespace
} // namespace hoardline
