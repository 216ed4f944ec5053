/*
 * Asks the service to send a notice and sorts the outcome into three: the request failed, the
 * service answered but did not deliver, or it delivered. send_notification builds the body, passes
 * it to api_send_notification and logs the first two outcomes. A success status is not enough for
 * delivery; the reply must also say so in its "sent" member.
 */
#include "api/notification_request.hpp"

#include "api/api_request.hpp"
#include "api/status_text.hpp"
#include "common/json_writer.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

#include <cstdio>
#include <fmt/format.h>

namespace hoardline {
namespace {

// The substitute has neither "sent" nor "reason". A 200 reply with the body "OK" therefore counts
// as undelivered and is logged with the general text of undelivered_reason.
GenericJson reply_or_substitute(const HttpReply& reply) {
    if (!reply.body_error) {
        if (Result<JsonValue> value = parse_json(reply.body); value) {
            return GenericJson(*value);
        }
    }
    return GenericJson{{"error", "Could not parse response"}};
}

std::string undelivered_reason(const GenericJson& reply) {
    if (reply.is_object()) {
        const auto reason = reply.find("reason");
        if (reason != reply.end() && reason->is_string()) {
            return reason->get<std::string>();
        }
    }
    return "notification destination rejected delivery";
}

// The service's texts may hold line breaks; a diagnostic stays one line.
std::string single_line(std::string text) {
    // Replaces each character in place, so the length stays the same and a CR LF pair becomes two
    // spaces.
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// Only the JSON boolean true counts; a missing "sent", the number 1 or the string "true" reads as
// undelivered.
bool delivered(const GenericJson& reply) {
    if (!reply.is_object()) {
        return false;
    }
    const auto sent = reply.find("sent");
    return sent != reply.end() && sent->is_boolean() && sent->get<bool>();
}

} // namespace

Result<GenericJson> api_send_notification(const ApiClient& client, const GenericJson& body) {
    HttpRequest request = json_post(client, "/notifications/send", JsonValue(body));
    request.timeout = client.timeouts().notification;
    Result<HttpReply> reply = send_with_bearer(client, request, "Failed to send notification");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    // Parsed before the status check, because the failure text below quotes the reply too.
    GenericJson value = reply_or_substitute(*reply);
    if (!is_success_status(reply->status)) {
        return failf("Notification API returned {}: {}", status_text(reply->status), bounded_text(write_json(value)));
    }
    return value;
}

GenericJson notification_request(std::string_view type, std::string_view profile_name, std::string_view details) {
    // Matches anywhere in the type, case included: "backup_failure" gives "failed",
    // "backup_success" gives "completed".
    const bool failure = type.find("failure") != std::string_view::npos;
    return GenericJson{{"details", std::string(details)},
                       {"profileName", std::string(profile_name)},
                       {"status", failure ? "failed" : "completed"},
                       {"type", std::string(type)}};
}

void send_notification(const ApiClient& client, std::string_view type, std::string_view profile_name,
                       std::string_view details) {
    Result<GenericJson> reply = api_send_notification(client, notification_request(type, profile_name, details));
    if (!reply) {
        log_message("api", "Hoardline notification request failed: {}", single_line(reply.error().message()));
    } else if (!delivered(*reply)) {
        log_message("api", "Hoardline notification was not delivered: {}",
                    single_line(bounded_text(undelivered_reason(*reply))));
    }
}

} // namespace hoardline
