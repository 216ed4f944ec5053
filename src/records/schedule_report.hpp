#pragma once

#include "common/json_parser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hoardline {

// Which table a reported profile lives in; written "file" or "database".
enum class ScheduleProfileKind { File, Database };

// One item of the schedule report sent to the service: a scheduled profile's times and run state.
struct ScheduleReport {
    std::string profile_id;
    ScheduleProfileKind profile_kind = ScheduleProfileKind::File;
    std::vector<std::string> times;
    std::uint32_t interval_days = 0;
    std::optional<std::string> next_run_at;
    std::optional<std::string> retry_at;
    std::uint32_t retry_count = 0;
    std::string state;
    std::optional<std::string> last_error_code;
    bool enabled = false;
};

// The item with its keys in field order, every key present (none as null); what the report's
// comparison payload is written from.
JsonValue schedule_report_to_value(const ScheduleReport& report);

// The same item as a generic value, keys in ascending byte order, as it goes into the report body.
GenericJson serialize_schedule_report(const ScheduleReport& report);

} // namespace hoardline
