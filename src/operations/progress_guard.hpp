#pragma once

#include "common/event_sink.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace hoardline {

inline constexpr std::string_view BACKUP_FAILED_DEFAULT = "Backup failed. Check the error message and try again.";
inline constexpr std::string_view RESTORE_FAILED_DEFAULT = "Restore failed. Check the error message and try again.";

// Sends the final "error" event of a backup or restore run that ends without reporting its outcome.
// Create it right after the run's OperationTracker and declare it after the tracker, so that it is
// released first (event, then the tracker's "operation_failed"). Disarm right after the run's own
// final event.
class ProgressGuard {
public:
    ProgressGuard(std::string event_id, std::shared_ptr<EventSink> events, bool restore);
    ProgressGuard(ProgressGuard&& other) noexcept;
    ProgressGuard& operator=(ProgressGuard&& other) noexcept;
    ProgressGuard(const ProgressGuard&) = delete;
    ProgressGuard& operator=(const ProgressGuard&) = delete;
    ~ProgressGuard();

    void disarm() noexcept { armed_ = false; }
    bool armed() const noexcept { return armed_; }

private:
    void release() noexcept;

    std::string event_id_;
    std::shared_ptr<EventSink> events_;
    bool restore_ = false;
    bool armed_ = true;
};

} // namespace hoardline
