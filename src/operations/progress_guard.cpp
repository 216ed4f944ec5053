#include "operations/progress_guard.hpp"

#include "kopia/progress_emitters.hpp"

#include <utility>

namespace hoardline {

ProgressGuard::ProgressGuard(std::string event_id, std::shared_ptr<EventSink> events, bool restore)
    : event_id_(std::move(event_id)), events_(std::move(events)), restore_(restore) {}

ProgressGuard::ProgressGuard(ProgressGuard&& other) noexcept
    : event_id_(std::move(other.event_id_)), events_(std::move(other.events_)), restore_(other.restore_),
      armed_(std::exchange(other.armed_, false)) {}

ProgressGuard& ProgressGuard::operator=(ProgressGuard&& other) noexcept {
    if (this != &other) {
        release();
        event_id_ = std::move(other.event_id_);
        events_ = std::move(other.events_);
        restore_ = other.restore_;
        armed_ = std::exchange(other.armed_, false);
    }
    return *this;
}

ProgressGuard::~ProgressGuard() {
    release();
}

void ProgressGuard::release() noexcept {
    if (!std::exchange(armed_, false) || !events_) {
        return;
    }
    // The emitters swallow a sink's failure; a run's release never fails.
    try {
        if (restore_) {
            emit_restore_progress(*events_, event_id_, "error", 0.0, RESTORE_FAILED_DEFAULT);
        } else {
            emit_backup_progress(*events_, event_id_, "error", 0.0, BACKUP_FAILED_DEFAULT);
        }
    } catch (...) { // NOLINT(bugprone-empty-catch): release() is noexcept
        // Formatting the payload ran out of memory; the event is dropped like an undeliverable one.
    }
}

} // namespace hoardline
