/*
 * Writes the shared part of a backup or database profile into a record the caller has already
 * opened, so the caller decides which keys come before and after it. The naming style only selects
 * a key table; values and their order are the same for both.
 */
#include "records/profile_plan_json.hpp"

#include <array>
#include <string_view>

namespace hoardline {
namespace {

using KeyNames = std::array<std::string_view, 11>;

// Position ties a key to its value: index 4 is "last_run" here and "lastRun" in CAMEL. Reorder
// both tables and the writes below together. A dropped name would still compile, leaving an empty
// key at the end.
constexpr KeyNames SNAKE{"schedule",    "retention", "folder",     "enabled",         "last_run",      "next_run",
                         "retry_count", "retry_at",  "last_error", "last_error_code", "schedule_state"};
constexpr KeyNames CAMEL{"schedule",   "retention", "folder",    "enabled",       "lastRun",      "nextRun",
                         "retryCount", "retryAt",   "lastError", "lastErrorCode", "scheduleState"};

} // namespace

void write_profile_plan(RecordWriter& out, const ProfilePlan& p, PlanKeys keys) {
    const KeyNames& k = keys == PlanKeys::SnakeCase ? SNAKE : CAMEL;
    out.field(k[0], p.schedule).field(k[1], p.retention).field(k[2], p.folder).field(k[3], p.enabled);
    out.field(k[4], p.last_run).field(k[5], p.next_run).field(k[6], p.retry_count).field(k[7], p.retry_at);
    out.field(k[8], p.last_error).field(k[9], p.last_error_code).field(k[10], p.schedule_state);
}

} // namespace hoardline
