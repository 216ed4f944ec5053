/*
 * Registers the settings commands under the names callers use, with handlers that only take the
 * state out of the command context and forward to the functions doing the work.
 */
#include "settings/settings_registration.hpp"

#include "settings/settings_commands.hpp"

#include <tuple>

namespace hoardline {
namespace {

struct SaveSettingsArgs {
    UserSettings settings;
    // The record is converted by user_settings_from_value while the arguments are read, so the
    // handler gets a typed value and not raw JSON.
    static constexpr std::tuple FIELDS{
        record_arg("settings", &SaveSettingsArgs::settings, "UserSettings", user_settings_from_value)};
};

Result<JsonValue> handle_get_settings(CommandContext& context, const NoArgs&) {
    return cmd_get_settings(context.state());
}

Result<JsonValue> handle_save_settings(CommandContext& context, const SaveSettingsArgs& args) {
    return cmd_save_settings(context.state(), args.settings);
}

Result<JsonValue> handle_test_notification(CommandContext& context, const NoArgs&) {
    return cmd_test_notification(context.state());
}

} // namespace

Status register_settings_commands(CommandRegistry& registry) {
    // No lane is named here, so these commands run in the default one.
    return add_commands(registry, //
                        Command<NoArgs>{.name = "cmd_get_settings", .handler = handle_get_settings},
                        Command<SaveSettingsArgs>{.name = "cmd_save_settings", .handler = handle_save_settings},
                        Command<NoArgs>{.name = "cmd_test_notification", .handler = handle_test_notification});
}

} // namespace hoardline
