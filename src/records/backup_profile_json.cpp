#include "records/backup_profile_json.hpp"

#include "common/json_writer.hpp"

namespace hoardline {

JsonValue backup_profile_to_json(const BackupProfile& p) {
    RecordWriter out;
    out.field("id", p.id).field("name", p.name).field("source_path", p.source_path).field("schedule", p.schedule);
    out.field("retention", p.retention).field("folder", p.folder).field("enabled", p.enabled);
    out.field("last_run", p.last_run).field("next_run", p.next_run).field("retry_count", p.retry_count);
    out.field("retry_at", p.retry_at).field("last_error", p.last_error).field("last_error_code", p.last_error_code);
    out.field("schedule_state", p.schedule_state).field("vault_id", p.vault_id).field("created_at", p.created_at);
    return std::move(out).value();
}

std::string serialize_backup_profile(const BackupProfile& profile) {
    return write_json(backup_profile_to_json(profile));
}

} // namespace hoardline
