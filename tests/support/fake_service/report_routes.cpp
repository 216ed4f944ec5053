// Job reports and notifications: kept for the tests to read.

#include "fake_service/routes.hpp"

namespace hoardline::fake {

namespace {

// Requires the three members to be texts but does not check their values. The body is stored
// whole, further members included; a refused one is not stored.
Reply job_report(FakeState& state, const Call& call) {
    auto body = body_object(call.request);
    if (!body || !text_member(*body, "jobId") || !text_member(*body, "kind") || !text_member(*body, "status")) {
        return api_error(400, "invalid_job_report", "jobId, kind and status are required");
    }
    state.job_reports.push_back(PostedRecord{call.caller->service_id, *body});
    return json_reply(202, Json{{"accepted", true}});
}

Reply send_notification(FakeState& state, const Call& call) {
    auto body = body_object(call.request);
    if (!body || !text_member(*body, "type")) {
        return api_error(400, "invalid_notification", "type is required");
    }
    // Recorded before the test notice is singled out, so one answered with "sent": false is in the
    // list too.
    state.notifications.push_back(PostedRecord{call.caller->service_id, *body});
    // The test notice reports per destination; with none configured nothing is sent.
    if (text_member(*body, "type") == "test") {
        // The lookup by [] creates default settings for a user who has none yet.
        if (!state.settings[call.caller->user_id].webhook_url) {
            return json_reply(200, Json{{"sent", false},
                                        {"results", Json::array()},
                                        {"reason", "No notification destination is configured"}});
        }
        // A fixed answer with one successful result; the handler itself does not contact the
        // webhook.
        return json_reply(
            200, Json{{"sent", true},
                      {"results", Json::array({{{"channel", "discord"}, {"success", true}, {"error", nullptr}}})}});
    }
    return json_reply(200, Json{{"sent", true}});
}

// The whole list of an account's schedules; kept as received.
Reply schedule_report(FakeState& state, const Call& call) {
    auto body = body_object(call.request);
    // contains comes first because [] on a missing key would insert a null into the body. An empty
    // list is accepted.
    if (!body || !body->contains("schedules") || !(*body)["schedules"].is_array()) {
        return api_error(400, "invalid_schedule_report", "schedules must be a list");
    }
    // Appended, not replaced: an account's current schedules are in its latest record.
    state.schedule_reports.push_back(PostedRecord{call.caller->service_id, *body});
    return json_reply(200, Json{{"accepted", true}});
}

} // namespace

// The handlers read call.caller without a check, so their flag must stay true.
std::vector<Route> report_routes() {
    return {
        Route{"POST", "/engine/jobs", true, job_report},
        Route{"POST", "/notifications/send", true, send_notification},
        Route{"POST", "/engine/schedules", true, schedule_report},
    };
}

} // namespace hoardline::fake
