#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"
#include "db/query_helpers.hpp"
#include "db/row_reader.hpp"
#include "db/statement.hpp"
#include "records/profile_plan.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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
// Appends the plan's columns, each with its value, in that order; texts point into `plan`.
void append_profile_plan_columns(std::vector<ColumnValue>& columns, const ProfilePlan& plan);

// One profile table's plan writes: the table, the text for a row that is not there (another account's, or
// none), and the context each write puts around a store error. An empty context passes SQLite's error on as
// it is, which is what the database profiles' writes do; the file profiles' have a text each.
struct ProfilePlanTable {
    std::string_view table;
    std::string_view not_available;
    std::string_view folder_context;
    std::string_view begin_attempt_context;
    std::string_view run_context;
    std::string_view retry_context;
    std::string_view needs_attention_context;
    std::string_view advance_cancelled_context;
};

// The plan writes both profile tables share, each on the one row of `id` and `owner_key`.
//
// Sets only the folder, so that a run holding a record read before a network wait never writes its stale columns.
Status update_plan_folder(Connection& db, const ProfilePlanTable& table, std::string_view id,
                          std::string_view owner_key, std::string_view folder);
// An attempt starts afresh: no retries counted or booked, the state "scheduled" (the last error kept).
Status begin_plan_attempt(Connection& db, const ProfilePlanTable& table, std::string_view id,
                          std::string_view owner_key);
// A run succeeded: its time, the next regular time, the retry and error columns cleared.
Status record_plan_run(Connection& db, const ProfilePlanTable& table, std::string_view id, std::string_view owner_key,
                       std::string_view last_run, std::optional<std::string_view> next_run);
// A temporary failure books a retry: "retrying" with its count, time, code and text.
Status record_plan_retry(Connection& db, const ProfilePlanTable& table, std::string_view id, std::string_view owner_key,
                         std::uint32_t retry_count, std::string_view retry_at, std::string_view error_code,
                         std::string_view error_text);
// A failure that needs the user, or the last retry's: "needs_attention" until the next regular time.
Status mark_plan_needs_attention(Connection& db, const ProfilePlanTable& table, std::string_view id,
                                 std::string_view owner_key, std::optional<std::string_view> next_run,
                                 std::uint32_t retry_count, std::string_view error_code, std::string_view error_text);
// A cancelled run moves on to the next regular time, the retry and error columns cleared.
Status advance_cancelled_plan(Connection& db, const ProfilePlanTable& table, std::string_view id,
                              std::string_view owner_key, std::optional<std::string_view> next_run);

} // namespace hoardline
