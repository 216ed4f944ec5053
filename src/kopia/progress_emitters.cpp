/*
 * Turns progress values into serialized events and hands them to a sink without letting a failure
 * there reach the caller. The public functions fix the event's name, and the work then runs
 * through deliver, which builds the payload and emits it inside one try block. Nothing is queued
 * or remembered between calls: the sink has been called by the time a function returns.
 */
#include "kopia/progress_emitters.hpp"

#include "records/progress_events.hpp"

#include <string>

namespace hoardline {
namespace {

// A failed delivery must never reach the operation that reports its progress.
template <typename Write> void deliver(EventSink& sink, std::string_view event, Write&& write) noexcept {
    try {
        // The payload is built here and not by the caller, so a throw while copying the strings or
        // serializing, such as std::bad_alloc, is swallowed like one from the sink.
        sink.emit(event, write());
    } catch (...) { // NOLINT(bugprone-empty-catch): events are best effort by design
    }
}

void emit_progress(EventSink& sink, std::string_view event, std::string_view id, std::string_view stage,
                   double progress, std::string_view message) {
    // Capturing by reference is enough because deliver calls the lambda before it returns; the
    // views are copied into strings only inside it.
    deliver(sink, event, [&] {
        return serialize_progress_event(
            ProgressEvent{std::string(id), std::string(stage), progress, std::string(message)});
    });
}

// Kept apart from emit_progress because the database events have their own payload type and
// serializer, keyed by profile.
void emit_database(EventSink& sink, std::string_view event, std::string_view profile_id, std::string_view stage,
                   double progress, std::string_view message) {
    deliver(sink, event, [&] {
        return serialize_database_progress_event(
            DatabaseProgressEvent{std::string(profile_id), std::string(stage), progress, std::string(message)});
    });
}

} // namespace

void emit_backup_progress(EventSink& sink, std::string_view id, std::string_view stage, double progress,
                          std::string_view message) {
    emit_progress(sink, BACKUP_PROGRESS_EVENT, id, stage, progress, message);
}

void emit_restore_progress(EventSink& sink, std::string_view id, std::string_view stage, double progress,
                           std::string_view message) {
    emit_progress(sink, RESTORE_PROGRESS_EVENT, id, stage, progress, message);
}

void emit_database_progress(EventSink& sink, std::string_view profile_id, std::string_view stage, double progress,
                            std::string_view message) {
    emit_database(sink, DATABASE_PROGRESS_EVENT, profile_id, stage, progress, message);
}

void emit_database_restore_progress(EventSink& sink, std::string_view profile_id, std::string_view stage,
                                    double progress, std::string_view message) {
    emit_database(sink, DATABASE_RESTORE_PROGRESS_EVENT, profile_id, stage, progress, message);
}

void emit_storage_cleanup(EventSink& sink, std::string_view status, std::string_view message) {
    // This event carries neither an id nor a progress value, so it goes to deliver directly.
    deliver(sink, STORAGE_CLEANUP_EVENT, [&] {
        return serialize_storage_cleanup_event(StorageCleanupEvent{std::string(status), std::string(message)});
    });
}

} // namespace hoardline
