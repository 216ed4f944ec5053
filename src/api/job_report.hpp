#pragma once

#include "api/api_client.hpp"
#include "api/background_runner.hpp"
#include "common/json_parser.hpp"
#include "runtime/clock.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The job record of a backup, restore, deletion or maintenance, reported to the service with POST /engine/jobs.
namespace hoardline {

// What one report says, apart from its own times.
struct JobReportFields {
    std::string job_id;
    std::string kind;
    std::string status;
    std::optional<std::string> stage;
    std::optional<std::string> trigger;
    std::optional<std::uint64_t> bytes;
    std::optional<std::uint64_t> files;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
    std::string started_at;
};

// "succeeded", "failed", "cancelled", "warning" and "interrupted" end a job and carry "completedAt".
bool is_final_job_status(std::string_view status);

// "Backup", "Restore", "Backup deletion", "Repository maintenance", else "Operation".
std::string_view job_kind_label(std::string_view kind);
// The phase as the end of a failure sentence ("creating the encrypted snapshot"), "startup" for others.
std::string_view job_phase_label(std::string_view phase);
// "{kind label} failed while {phase label}."
std::string job_failure_message(std::string_view kind, std::string_view phase);

// The twelve keys in ascending byte order, absent values as null.
JsonValue job_report_body(const JobReportFields& fields, std::string occurred_at,
                          const std::optional<std::string>& completed_at);

// Builds the report at the clock's time and sends it in the background; returns at once and never fails.
void report_engine_job(const ApiClient& client, const JobReportFields& fields, const Clock& clock,
                       BackgroundRunner& runner);

// Sends one report body (5 s limit) when a bearer can be had; the outcome is dropped unread.
void post_engine_job_report(const ApiClient& client, const std::string& body);

} // namespace hoardline
