/*
 * Writes a profile as JSON, its own fields here and its plan's through the shared plan writer.
 */
#include "records/backup_profile_json.hpp"

#include "common/json_writer.hpp"
#include "records/profile_plan_json.hpp"

namespace hoardline {

JsonValue backup_profile_to_json(const BackupProfile& p) {
    RecordWriter out;
    out.field("id", p.id).field("name", p.name).field("source_path", p.source_path);
    // Called between source_path and vault_id so that the plan's keys land where `plan` stands in
    // the struct.
    write_profile_plan(out, p.plan, PlanKeys::SnakeCase);
    out.field("vault_id", p.vault_id).field("created_at", p.created_at);
    return std::move(out).value();
}

std::string serialize_backup_profile(const BackupProfile& profile) {
    return write_json(backup_profile_to_json(profile));
}

} // namespace hoardline
