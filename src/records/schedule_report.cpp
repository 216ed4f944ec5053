/*
 * Builds one schedule report item in two forms from a single field list, so both carry the same
 * keys and values and differ only in key order.
 */
#include "records/schedule_report.hpp"

#include "common/json_writer.hpp"

#include <string_view>

namespace hoardline {
namespace {

std::string_view profile_kind_text(ScheduleProfileKind kind) {
    switch (kind) {
    case ScheduleProfileKind::File:
        return "file";
    case ScheduleProfileKind::Database:
        return "database";
    }
    // Needed for a value outside the two enumerators, where the function would otherwise end
    // without returning.
    return "file";
}

} // namespace

JsonValue schedule_report_to_value(const ScheduleReport& report) {
    RecordWriter out;
    out.field("profileId", report.profile_id).field("profileKind", profile_kind_text(report.profile_kind));
    out.field("times", report.times).field("intervalDays", report.interval_days);
    out.field("nextRunAt", report.next_run_at).field("retryAt", report.retry_at);
    out.field("retryCount", report.retry_count).field("state", report.state);
    out.field("lastErrorCode", report.last_error_code).field("enabled", report.enabled);
    return std::move(out).value();
}

GenericJson serialize_schedule_report(const ScheduleReport& report) {
    // The conversion re-sorts the keys: "profileId" comes first in the value, "enabled" in the
    // generic form.
    return GenericJson(schedule_report_to_value(report));
}

} // namespace hoardline
