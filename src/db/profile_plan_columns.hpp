#pragma once

#include "common/error.hpp"
#include "db/row_reader.hpp"
#include "db/statement.hpp"
#include "records/profile_plan.hpp"

#include <array>
#include <string_view>

namespace hoardline {

// The plan's column names in that order.
inline constexpr std::array<std::string_view, 11> PROFILE_PLAN_COLUMNS{
    "schedule",    "retention", "folder",     "enabled",         "last_run",      "next_run",
    "retry_count", "retry_at",  "last_error", "last_error_code", "schedule_state"};

// The eleven plan columns, schedule to schedule_state, which both profile tables keep side by side: read
// from column `first` on, or bound to ?first onwards.
ProfilePlan read_profile_plan(RowReader& row, int first);
Status bind_profile_plan(Statement& statement, const ProfilePlan& plan, int first);
// The plan's column values in the order of PROFILE_PLAN_COLUMNS; texts point into `plan`.
std::array<SqlValue, PROFILE_PLAN_COLUMNS.size()> profile_plan_values(const ProfilePlan& plan);

} // namespace hoardline
