/*
 * Reports the schedules to the service in one request and judges the reply by its status alone;
 * the reply's body is not read, even on a refusal.
 */
#include "api/schedule_request.hpp"

#include "api/api_request.hpp"
#include "api/status_text.hpp"
#include "common/json_writer.hpp"

namespace hoardline {
namespace {

constexpr std::chrono::seconds REPORT_LIMIT{5};

} // namespace

Status api_report_schedules(const ApiClient& client, const std::vector<ScheduleReport>& items) {
    // Starts as an array, so an empty `items` is still sent, as an empty list.
    GenericJson list = GenericJson::array();
    for (const ScheduleReport& item : items) {
        list.push_back(serialize_schedule_report(item));
    }
    HttpRequest request{.method = HttpMethod::Post,
                        .url = api_url(client, "/engine/schedules"),
                        .json_body = write_json(GenericJson{{"schedules", std::move(list)}}),
                        .timeout = REPORT_LIMIT};
    // Only the case without a reply fails here; a reply of any status goes on to the check below.
    auto reply = send_with_bearer(client, request, "Failed to report schedules");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    if (reply->status < 200 || reply->status > 299) {
        return failf("Schedule report returned {}", status_text(reply->status));
    }
    return {};
}

} // namespace hoardline
