#pragma once

#include "common/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// A profile's schedule: runs every `interval_days` days at each of `times` ("HH:MM", machine-local wall
// clock). No times or an interval of 0 means no next run; the values themselves are not checked here.
struct ScheduleConfig {
    std::vector<std::string> times;
    std::uint32_t interval_days = 0;

    friend bool operator==(const ScheduleConfig&, const ScheduleConfig&) = default;
};

// Reads the JSON text of a `schedule` column or argument: {"times":[…],"intervalDays":N} or [times, N].
Result<ScheduleConfig> deserialize_schedule_config(std::string_view text);

} // namespace hoardline
