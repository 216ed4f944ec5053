/*
 * Turns a job's state into one JSON report and posts it without making the job wait for the reply.
 * report_engine_job stamps the time, then builds and serializes the body on the caller's thread;
 * the runner gets a task that calls post_engine_job_report to obtain the bearer and send. The
 * status alone decides whether an end time goes along. The label lookups serve another path: they
 * build the sentence that a failed job carries as its error message.
 */
#include "api/job_report.hpp"

#include "api/api_request.hpp"
#include "api/authorization.hpp"
#include "common/json_writer.hpp"
#include "common/time.hpp"

#include <array>
#include <fmt/format.h>
#include <utility>

namespace hoardline {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> KIND_LABELS{{
    {"backup", "Backup"},
    {"restore", "Restore"},
    {"delete", "Backup deletion"},
    {"maintenance", "Repository maintenance"},
}};

// Each label has to read on after "failed while", where job_failure_message puts it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> PHASE_LABELS{{
    {"repository_connect", "connecting to the encrypted repository"},
    {"snapshot_create", "creating the encrypted snapshot"},
    {"manifest_sync", "synchronizing backup metadata"},
    {"manifest_lookup", "loading snapshot metadata"},
    {"authorization", "authorizing the restore"},
    {"snapshot_restore", "restoring the snapshot"},
    {"snapshot_delete", "deleting the snapshot"},
    {"maintenance_run", "running repository maintenance"},
}};

// Compares the whole word, case included, and returns the first match, else `other`. The result is
// a view, so the text behind it must outlive the caller's use; the tables and fallbacks passed
// here are string literals, which do.
template <std::size_t N>
std::string_view label_of(const std::array<std::pair<std::string_view, std::string_view>, N>& labels,
                          std::string_view word, std::string_view other) {
    for (const auto& [key, label] : labels) {
        if (key == word) {
            return label;
        }
    }
    return other;
}

} // namespace

// An unknown status counts as not final, so its report goes out with a null "completedAt".
bool is_final_job_status(std::string_view status) {
    return status == "succeeded" || status == "failed" || status == "cancelled" || status == "warning" ||
           status == "interrupted";
}

std::string_view job_kind_label(std::string_view kind) {
    return label_of(KIND_LABELS, kind, "Operation");
}

std::string_view job_phase_label(std::string_view phase) {
    return label_of(PHASE_LABELS, phase, "startup");
}

// For example, "restore" and "snapshot_restore" give "Restore failed while restoring the
// snapshot."
std::string job_failure_message(std::string_view kind, std::string_view phase) {
    return fmt::format("{} failed while {}.", job_kind_label(kind), job_phase_label(phase));
}

JsonValue job_report_body(const JobReportFields& fields, std::string occurred_at,
                          const std::optional<std::string>& completed_at) {
    JsonValue body = JsonValue::object();
    body["bytes"] = to_json_value(fields.bytes);
    body["completedAt"] = to_json_value(completed_at);
    body["errorCode"] = to_json_value(fields.error_code);
    body["errorMessage"] = to_json_value(fields.error_message);
    body["files"] = to_json_value(fields.files);
    body["jobId"] = fields.job_id;
    body["kind"] = fields.kind;
    body["occurredAt"] = std::move(occurred_at);
    body["stage"] = to_json_value(fields.stage);
    body["startedAt"] = fields.started_at;
    body["status"] = fields.status;
    body["trigger"] = to_json_value(fields.trigger);
    return body;
}

void report_engine_job(const ApiClient& client, const JobReportFields& fields, const Clock& clock,
                       BackgroundRunner& runner) {
    // Read before the hand-off, so the report bears the time of the event even when the runner
    // sends it later.
    std::string occurred_at = format_rfc3339_utc(clock.wall_now());
    std::optional<std::string> completed_at;
    if (is_final_job_status(fields.status)) {
        completed_at = format_rfc3339_utc(clock.wall_now());
    }
    std::string body = write_json(job_report_body(fields, std::move(occurred_at), completed_at));
    // The task owns a client copy and the finished text, because the caller's client and fields
    // may be gone or changed by the time it runs.
    runner.run([client = clone_api_client(client), body = std::move(body)] { post_engine_job_report(client, body); });
}

void post_engine_job_report(const ApiClient& client, const std::string& body) {
    Result<std::string> bearer = authorization_header(client);
    // Without a bearer nothing is sent, and the job does not learn of it.
    if (!bearer) {
        return;
    }
    HttpRequest request{.method = HttpMethod::Post,
                        .url = api_url(client, "/engine/jobs"),
                        .headers = {{"Authorization", std::move(*bearer)}},
                        .json_body = body,
                        .timeout = client.timeouts().job_report};
    // Reports never delay or fail the job: whatever happened to this one is dropped.
    (void)client.http().send(request);
}

} // namespace hoardline
