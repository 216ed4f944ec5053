#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"
#include "records/schedule_report.hpp"

#include <vector>

namespace hoardline {

// POST /engine/schedules {"schedules": items} with a 5 s limit; any 2xx status is delivered. Fails with
// "Failed to report schedules" when no reply came, "Schedule report returned {}" for another status.
Status api_report_schedules(const ApiClient& client, const std::vector<ScheduleReport>& items);

} // namespace hoardline
