/*
 * Builds a history row's JSON value in one place and makes the text from that same value, so the
 * two forms carry the same keys.
 */
#include "records/backup_history_json.hpp"

#include "common/json_writer.hpp"

namespace hoardline {

JsonValue backup_history_entry_to_json(const BackupHistoryEntry& e) {
    RecordWriter out;
    // The order of these calls sets the key order.
    out.field("id", e.id).field("filename", e.filename).field("remote_key", e.remote_key).field("size", e.size);
    out.field("encrypted_size", e.encrypted_size).field("started_at", e.started_at);
    out.field("completed_at", e.completed_at).field("status", e.status);
    return std::move(out).value();
}

std::string serialize_backup_history_entry(const BackupHistoryEntry& entry) {
    return write_json(backup_history_entry_to_json(entry));
}

} // namespace hoardline
