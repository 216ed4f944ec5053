#pragma once

#include "records/schedule_config.hpp"

#include <chrono>
#include <cstdint>
#include <date/tz.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// The instants at which the zone's wall clock shows `day` at hour:minute:00: one normally, none when that
// time is skipped (clocks moved forward), the earlier one when it occurs twice. None for an hour above 23
// or a minute above 59.
std::optional<std::vector<std::chrono::sys_seconds>>
local_times_on_date(date::year_month_day day, std::uint32_t hour, std::uint32_t minute, const date::time_zone& zone);

// The earliest instant strictly after `now` at which one of the configured times falls on today or a day
// a whole number of intervals later (nine candidate days per time), as RFC 3339 UTC text. An entry that is
// not two colon-separated pieces is ignored; a piece that is not an unsigned number, or an hour or minute
// out of range, means no next run at all.
std::optional<std::string> next_local_occurrence(const ScheduleConfig& config,
                                                 std::chrono::system_clock::time_point now,
                                                 const date::time_zone& zone);

// The next run of a stored schedule text after `now`, as RFC 3339 UTC text ("+00:00"), or none: no text, an
// empty one, a JSON schedule that cannot be read or has no times or an interval of 0, or a cron text that is
// not valid. The words hourly, daily, weekly and every_6h (exactly so) stand for their cron texts.
std::optional<std::string> next_scheduled_run(std::optional<std::string_view> schedule,
                                              std::chrono::system_clock::time_point now, const date::time_zone& zone);

// The cron text a preset word stands for, or none for any other text.
std::optional<std::string_view> preset_cron_text(std::string_view word);

} // namespace hoardline
