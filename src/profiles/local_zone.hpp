#pragma once

#include <date/tz.h>
#include <string_view>

namespace hoardline {

// The machine's time zone, which schedules are evaluated in: TZ when it names a zone of the time-zone
// database (a leading ':' allowed), else the system's /etc/localtime, else UTC, so that a schedule never
// fails for want of a zone.
const date::time_zone& machine_time_zone();

// A named zone of the database, or none; tests use it to fix the zone they evaluate in.
const date::time_zone* find_time_zone(std::string_view name);

} // namespace hoardline
