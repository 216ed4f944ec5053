/*
 * Decides whether a schedule report may go out, and supplies the clock and zone for schedule
 * calculations. Every successful claim needs a finish with the same owner and payload, or the
 * in-flight mark keeps refusing that payload. Both lock the same mutex, since a finish can come
 * from a background job.
 */
#include "profiles/schedule_parts.hpp"

#include "profiles/local_zone.hpp"

namespace hoardline {
namespace {

constexpr std::chrono::seconds REPEAT_AFTER{900};

} // namespace

bool ScheduleReportState::claim(const std::string& owner, const std::string& payload,
                                std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex_);
    Workspace& workspace = workspaces_[owner];
    if (workspace.in_flight == payload) {
        return false;
    }
    // The age counts from publication, in whole seconds: 899.9 s truncates to 899 and is refused,
    // 900 s passes.
    if (workspace.last_delivered == payload &&
        std::chrono::duration_cast<std::chrono::seconds>(now - workspace.last_delivered_at) < REPEAT_AFTER) {
        return false;
    }
    workspace.in_flight = payload;
    return true;
}

void ScheduleReportState::finish(const std::string& owner, const std::string& payload, bool delivered,
                                 std::chrono::steady_clock::time_point published) {
    std::lock_guard lock(mutex_);
    Workspace& workspace = workspaces_[owner];
    if (delivered) {
        workspace.last_delivered = payload;
        workspace.last_delivered_at = published;
    }
    // A claim for a different payload may have replaced the mark meanwhile; that newer mark must
    // stay.
    if (workspace.in_flight == payload) {
        workspace.in_flight.reset();
    }
}

const date::time_zone& ScheduleParts::zone() const {
    return fixed_zone != nullptr ? *fixed_zone : machine_time_zone();
}

std::shared_ptr<ScheduleParts> make_schedule_parts(std::shared_ptr<const Clock> clock, const date::time_zone* zone) {
    auto parts = std::make_shared<ScheduleParts>();
    parts->clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
    parts->fixed_zone = zone;
    return parts;
}

} // namespace hoardline
