#pragma once

#include "common/error.hpp"
#include "db/row_reader.hpp"
#include "db/statement.hpp"
#include "records/profile_plan.hpp"

namespace hoardline {

// The eleven plan columns, schedule to schedule_state, which both profile tables keep side by side: read
// from column `first` on, or bound to ?first onwards.
ProfilePlan read_profile_plan(RowReader& row, int first);
Status bind_profile_plan(Statement& statement, const ProfilePlan& plan, int first);

} // namespace hoardline
