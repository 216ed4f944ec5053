#include "db/profile_plan_columns.hpp"

namespace hoardline {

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

Status bind_profile_plan(Statement& statement, const ProfilePlan& p, int first) {
    int parameter = first;
    for (const SqlValue& value : profile_plan_values(p)) {
        if (Status bound = statement.bind(parameter++, value); !bound) {
            return bound;
        }
    }
    return {};
}

} // namespace hoardline
