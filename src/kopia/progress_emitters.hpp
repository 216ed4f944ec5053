#pragma once

#include "common/event_sink.hpp"

#include <string_view>

namespace hoardline {

inline constexpr std::string_view BACKUP_PROGRESS_EVENT = "backup-progress";
inline constexpr std::string_view RESTORE_PROGRESS_EVENT = "restore-progress";
inline constexpr std::string_view DATABASE_PROGRESS_EVENT = "database-progress";
inline constexpr std::string_view DATABASE_RESTORE_PROGRESS_EVENT = "database-restore-progress";
inline constexpr std::string_view STORAGE_CLEANUP_EVENT = "storage-cleanup";

// Fire and forget: each builds its event's payload from the values given (progress passed through
// unchanged, neither clamped nor rounded) and hands it to the sink; nothing is reported back, and a
// sink that throws is ignored.
void emit_backup_progress(EventSink& sink, std::string_view id, std::string_view stage, double progress,
                          std::string_view message);
void emit_restore_progress(EventSink& sink, std::string_view id, std::string_view stage, double progress,
                           std::string_view message);
void emit_database_progress(EventSink& sink, std::string_view profile_id, std::string_view stage, double progress,
                            std::string_view message);
void emit_database_restore_progress(EventSink& sink, std::string_view profile_id, std::string_view stage,
                                    double progress, std::string_view message);
void emit_storage_cleanup(EventSink& sink, std::string_view status, std::string_view message);

} // namespace hoardline
