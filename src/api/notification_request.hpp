#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"
#include "common/json_parser.hpp"

#include <string_view>

namespace hoardline {

// POST /notifications/send with an 8 s limit: the reply as JSON (a body that is not JSON reads as
// {"error":"Could not parse response"}); a status outside 2xx fails with "Notification API returned {}: {}".
Result<GenericJson> api_send_notification(const ApiClient& client, const GenericJson& body);

// The notice body: details, profileName, status ("failed" when the type contains "failure", else
// "completed") and type.
GenericJson notification_request(std::string_view type, std::string_view profile_name, std::string_view details);

// Asks the service to send a notice and writes an undelivered or failed one to stderr; never fails.
void send_notification(const ApiClient& client, std::string_view type, std::string_view profile_name,
                       std::string_view details);

} // namespace hoardline
