#pragma once

#include "common/json_writer.hpp"
#include "records/profile_plan.hpp"

namespace hoardline {

// Backup profiles go to the page with the store's column names, database profiles in camelCase.
enum class PlanKeys { SnakeCase, CamelCase };

// The plan's eleven fields in column order, every one present (none as null).
void write_profile_plan(RecordWriter& out, const ProfilePlan& plan, PlanKeys keys);

} // namespace hoardline
