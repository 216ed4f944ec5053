/*
 * Parses a profile's schedule from JSON text, accepting an object or a positional array.
 */
#include "records/schedule_config.hpp"

#include "common/json_reader.hpp"

namespace hoardline {
namespace {

Result<ScheduleConfig> schedule_config_from_value(const JsonValue& value) {
    ScheduleConfig config;
    RecordReader in(value, "ScheduleConfig");
    // Both values must be given: [["08:00","20:00"],2] reads as two times every 2 days, while
    // {"times":[]} fails for want of intervalDays.
    in.required("times", config.times).required("intervalDays", config.interval_days);
    return in.finish(std::move(config));
}

} // namespace

Result<ScheduleConfig> deserialize_schedule_config(std::string_view text) {
    return read_json_text(text, schedule_config_from_value);
}

} // namespace hoardline
