#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"

#include <chrono>
#include <date/tz.h>
#include <string_view>

namespace hoardline {

inline constexpr std::string_view SCHEDULE_TIMES_LOCAL_KEY = "schedule_times_machine_local_v1";

// Once per store: the next runs of JSON schedules that were computed reading their times as UTC keep their
// date and wall-clock reading in the machine's zone (or are computed afresh where that cannot hold), and the
// other schedules get their next run afresh. One transaction, marked done with the flag; a second call
// changes nothing. Errors carry the store's own text and leave the store as it was.
Status migrate_schedule_times_to_local(Connection& db, std::chrono::system_clock::time_point now,
                                       const date::time_zone& zone);

} // namespace hoardline
