#pragma once

#include "common/error.hpp"
#include "records/profile_plan.hpp"
#include "state/app_handle.hpp"

#include <chrono>

namespace hoardline {

// Whether a listed profile is due at `reference`: enabled, and its retry time (while "retrying") or else its
// next run read as RFC 3339 and not later than `reference`. An absent or unreadable time is never due.
bool is_due(const ProfilePlan& plan, std::chrono::system_clock::time_point reference);

// One pass over every available workspace of the signed-in account: its schedules published, then each due
// file profile run once, newest first. What ends the pass early is returned for tests; the thread drops it.
Status scheduler_tick(const AppHandle& app);

} // namespace hoardline
