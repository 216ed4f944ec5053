/*
 * Writes a database profile as JSON, taking most keys from the settings list instead of naming
 * them here.
 */
#include "records/database_profile_json.hpp"

#include "common/json_writer.hpp"
#include "records/profile_plan_json.hpp"

namespace hoardline {

JsonValue database_profile_to_json(const DatabaseProfile& p) {
    RecordWriter out;
    out.field("id", p.id);
    // Visits only settings with a column: the password is skipped, and schedule is left to the
    // plan writer below.
    for_each_kept_setting([&](const auto& setting) { out.field(setting.key, p.*setting.record); });
    write_profile_plan(out, p.plan, PlanKeys::CamelCase);
    out.field("createdAt", p.created_at).field("hasCredentials", p.has_credentials);
    return std::move(out).value();
}

std::string serialize_database_profile(const DatabaseProfile& profile) {
    return write_json(database_profile_to_json(profile));
}

} // namespace hoardline
