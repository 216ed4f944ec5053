/*
 * Reads and writes the account's settings at one path, GET to load and PUT to save. Both go
 * through send_for_success with body_failure, so their refusals read alike and differ only in the
 * operation's name.
 */
#include "api/settings_requests.hpp"

#include "api/api_request.hpp"
#include "api/reply_errors.hpp"

namespace hoardline {
namespace {

constexpr std::string_view SETTINGS_PATH = "/account/settings";

// The settings requests quote only the body of a refusal.
Error body_failure(std::string_view operation, const HttpReply& reply) {
    // The status is left out: a refused save reads "Save settings failed: " and then the body,
    // which may be empty.
    return Error::format("{} failed: {}", operation, reply.body_text());
}

} // namespace

Result<UserSettings> api_get_settings(const ApiClient& client) {
    Result<HttpReply> reply =
        send_for_success(client, HttpRequest{.method = HttpMethod::Get, .url = api_url(client, SETTINGS_PATH)},
                         "Failed to get settings", body_failure, "Get settings");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    // Decodes the body by the reply's charset before parsing it.
    return with_context(read_body_text(*reply, deserialize_user_settings), "Failed to parse settings response");
}

Status api_save_settings(const ApiClient& client, const UserSettings& settings) {
    HttpRequest request{.method = HttpMethod::Put,
                        .url = api_url(client, SETTINGS_PATH),
                        .json_body = serialize_user_settings(settings)};
    Result<HttpReply> reply =
        send_for_success(client, request, "Failed to save settings", body_failure, "Save settings");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    // The body of a successful save is ignored, so the caller's settings are not updated from it.
    return {};
}

} // namespace hoardline
