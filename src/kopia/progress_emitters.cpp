#include "kopia/progress_emitters.hpp"

#include "common/json_writer.hpp"

namespace hoardline {
namespace {

// A failed delivery must never reach the operation that reports its progress.
void deliver(EventSink& sink, std::string_view event, const RecordWriter& payload) noexcept {
    try {
        sink.emit(event, payload.text());
    } catch (...) { // NOLINT(bugprone-empty-catch): events are best effort by design
    }
}

void emit_progress(EventSink& sink, std::string_view event, std::string_view id_key, std::string_view id,
                   std::string_view stage, double progress, std::string_view message) {
    RecordWriter payload;
    payload.field(id_key, id).field("stage", stage).field("progress", progress).field("message", message);
    deliver(sink, event, payload);
}

} // namespace

void emit_backup_progress(EventSink& sink, std::string_view id, std::string_view stage, double progress,
                          std::string_view message) {
    emit_progress(sink, BACKUP_PROGRESS_EVENT, "id", id, stage, progress, message);
}

void emit_restore_progress(EventSink& sink, std::string_view id, std::string_view stage, double progress,
                           std::string_view message) {
    emit_progress(sink, RESTORE_PROGRESS_EVENT, "id", id, stage, progress, message);
}

void emit_database_progress(EventSink& sink, std::string_view profile_id, std::string_view stage, double progress,
                            std::string_view message) {
    emit_progress(sink, DATABASE_PROGRESS_EVENT, "profileId", profile_id, stage, progress, message);
}

void emit_database_restore_progress(EventSink& sink, std::string_view profile_id, std::string_view stage,
                                    double progress, std::string_view message) {
    emit_progress(sink, DATABASE_RESTORE_PROGRESS_EVENT, "profileId", profile_id, stage, progress, message);
}

void emit_storage_cleanup(EventSink& sink, std::string_view status, std::string_view message) {
    RecordWriter payload;
    payload.field("status", status).field("message", message);
    deliver(sink, STORAGE_CLEANUP_EVENT, payload);
}

} // namespace hoardline
