/*
 * Passes settings and test notices between the app and the service, turning each reply into the
 * JSON value a command returns. The client is cloned in a single expression, so the state lock is
 * released before the request goes out and a slow service does not hold up other users of the
 * state.
 */
#include "settings/settings_commands.hpp"

#include "api/notification_request.hpp"
#include "api/settings_requests.hpp"

namespace hoardline {

Result<JsonValue> cmd_get_settings(AppStateWrapper& state) {
    const ApiClient client = clone_api_client(state.lock()->api_client);
    Result<UserSettings> settings = api_get_settings(client);
    if (!settings) {
        return fail(std::move(settings.error()));
    }
    return user_settings_to_json(*settings);
}

// No merging happens here: a caller that changes one setting must pass the others with their
// present values.
Result<JsonValue> cmd_save_settings(AppStateWrapper& state, const UserSettings& settings) {
    const ApiClient client = clone_api_client(state.lock()->api_client);
    if (Status saved = api_save_settings(client, settings); !saved) {
        return fail(std::move(saved.error()));
    }
    return JsonValue(nullptr);
}

Result<JsonValue> cmd_test_notification(AppStateWrapper& state) {
    const ApiClient client = clone_api_client(state.lock()->api_client);
    Result<GenericJson> reply = api_send_notification(client, test_notification_body());
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    return JsonValue(*reply);
}

GenericJson test_notification_body() {
    return GenericJson{
        {"details", TEST_NOTIFICATION_DETAILS}, {"profileName", "Test"}, {"status", "test"}, {"type", "test"}};
}

} // namespace hoardline
