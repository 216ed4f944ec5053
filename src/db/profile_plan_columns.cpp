/*
 * Moves a plan between its record form and its eleven database columns, and runs the updates that
 * change a plan after it is stored. Reading, binding and column-list building share one column
 * order, so a change to that order has to reach the reader, the value array and
 * PROFILE_PLAN_COLUMNS together. The updates go through change_one_row, which takes the table name
 * and error texts from a ProfilePlanTable and fails unless exactly one row matched. They differ in
 * which schedule, retry and error columns they set and which they leave alone.
 */
#include "db/profile_plan_columns.hpp"

#include <fmt/format.h>

namespace hoardline {

// Columns are read by offset, so with first = 4 the schedule comes from column 4 and
// schedule_state from column 14. A failed read leaves default values in that field and the ones
// after it, so the caller must check row.status() before using the plan.
ProfilePlan read_profile_plan(RowReader& row, int first) {
    ProfilePlan p;
    p.schedule = row.optional_text(first);
    p.retention = row.int64(first + 1);
    p.folder = row.text(first + 2);
    p.enabled = row.boolean(first + 3);
    p.last_run = row.optional_text(first + 4);
    p.next_run = row.optional_text(first + 5);
    p.retry_count = row.uint32(first + 6);
    p.retry_at = row.optional_text(first + 7);
    p.last_error = row.optional_text(first + 8);
    p.last_error_code = row.optional_text(first + 9);
    p.schedule_state = row.text(first + 10);
    return p;
}

// Values are matched to columns by position alone, so each entry must stand at the same index as
// its name in PROFILE_PLAN_COLUMNS. Widening retry_count to 64 bits keeps the whole unsigned range
// positive in SQLite's signed integers.
std::array<SqlValue, PROFILE_PLAN_COLUMNS.size()> profile_plan_values(const ProfilePlan& p) {
    return {nullable(p.schedule),
            p.retention,
            p.folder,
            sql_bool(p.enabled),
            nullable(p.last_run),
            nullable(p.next_run),
            std::int64_t{p.retry_count},
            nullable(p.retry_at),
            nullable(p.last_error),
            nullable(p.last_error_code),
            std::string_view(p.schedule_state)};
}

// With first = 3 the plan takes ?3 to ?13, so the statement's other parameters must stay outside
// that range. The first failed bind ends the loop, with the earlier parameters already bound.
Status bind_profile_plan(Statement& statement, const ProfilePlan& p, int first) {
    int parameter = first;
    for (const SqlValue& value : profile_plan_values(p)) {
        if (Status bound = statement.bind(parameter++, value); !bound) {
            return bound;
        }
    }
    return {};
}

void append_profile_plan_columns(std::vector<ColumnValue>& columns, const ProfilePlan& plan) {
    const auto values = profile_plan_values(plan);
    for (std::size_t i = 0; i < PROFILE_PLAN_COLUMNS.size(); ++i) {
        columns.emplace_back(PROFILE_PLAN_COLUMNS[i], values[i]);
    }
}

// The table name is formatted into the SQL because a parameter cannot stand for an identifier; the
// other values are bound. SQLite counts a matched row as changed even when the value is the same,
// so storing the current folder again still succeeds.
Status update_plan_folder(Connection& db, const ProfilePlanTable& table, std::string_view id,
                          std::string_view owner_key, std::string_view folder) {
    return change_one_row(db,
                          fmt::format("UPDATE {} SET folder = ?1 WHERE id = ?2 AND owner_account = ?3", table.table),
                          {folder, id, owner_key}, table.folder_context, table.not_available);
}

// Leaves next_run and last_run as they were, along with both error columns.
Status begin_plan_attempt(Connection& db, const ProfilePlanTable& table, std::string_view id,
                          std::string_view owner_key) {
    return change_one_row(db,
                          fmt::format("UPDATE {}\n"
                                      "SET retry_count = 0, retry_at = NULL, schedule_state = 'scheduled'\n"
                                      "WHERE id = ?1 AND owner_account = ?2",
                                      table.table),
                          {id, owner_key}, table.begin_attempt_context, table.not_available);
}

// An absent next_run is stored as NULL, leaving the plan with no next regular time.
Status record_plan_run(Connection& db, const ProfilePlanTable& table, std::string_view id, std::string_view owner_key,
                       std::string_view last_run, std::optional<std::string_view> next_run) {
    return change_one_row(db,
                          fmt::format("UPDATE {}\n"
                                      "SET last_run = ?1, next_run = ?2, retry_count = 0, retry_at = NULL,\n"
                                      "last_error = NULL, last_error_code = NULL, schedule_state = 'scheduled'\n"
                                      "WHERE id = ?3 AND owner_account = ?4",
                                      table.table),
                          {last_run, nullable(next_run), id, owner_key}, table.run_context, table.not_available);
}

// The count is stored as given, not incremented here, so the caller works out the new number.
// next_run and last_run keep their values while the retry is pending.
Status record_plan_retry(Connection& db, const ProfilePlanTable& table, std::string_view id, std::string_view owner_key,
                         std::uint32_t retry_count, std::string_view retry_at, std::string_view error_code,
                         std::string_view error_text) {
    return change_one_row(db,
                          fmt::format("UPDATE {}\n"
                                      "SET retry_count = ?1, retry_at = ?2, last_error_code = ?3,\n"
                                      "last_error = ?4, schedule_state = 'retrying'\n"
                                      "WHERE id = ?5 AND owner_account = ?6",
                                      table.table),
                          {std::int64_t{retry_count}, retry_at, error_code, error_text, id, owner_key},
                          table.retry_context, table.not_available);
}

// Clears retry_at so that no retry stays booked, but keeps the given retry_count beside the error.
Status mark_plan_needs_attention(Connection& db, const ProfilePlanTable& table, std::string_view id,
                                 std::string_view owner_key, std::optional<std::string_view> next_run,
                                 std::uint32_t retry_count, std::string_view error_code, std::string_view error_text) {
    return change_one_row(db,
                          fmt::format("UPDATE {}\n"
                                      "SET next_run = ?1, retry_count = ?2, retry_at = NULL,\n"
                                      "last_error_code = ?3, last_error = ?4, schedule_state = 'needs_attention'\n"
                                      "WHERE id = ?5 AND owner_account = ?6",
                                      table.table),
                          {nullable(next_run), std::int64_t{retry_count}, error_code, error_text, id, owner_key},
                          table.needs_attention_context, table.not_available);
}

// Sets the same columns as record_plan_run except last_run, which keeps the time of the earlier
// run.
Status advance_cancelled_plan(Connection& db, const ProfilePlanTable& table, std::string_view id,
                              std::string_view owner_key, std::optional<std::string_view> next_run) {
    return change_one_row(db,
                          fmt::format("UPDATE {}\n"
                                      "SET next_run = ?1, retry_count = 0, retry_at = NULL,\n"
                                      "last_error = NULL, last_error_code = NULL, schedule_state = 'scheduled'\n"
                                      "WHERE id = ?2 AND owner_account = ?3",
                                      table.table),
                          {nullable(next_run), id, owner_key}, table.advance_cancelled_context, table.not_available);
}

} // namespace hoardline
