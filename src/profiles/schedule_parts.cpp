#include "profiles/schedule_parts.hpp"

#include "profiles/local_zone.hpp"

namespace hoardline {
namespace {

constexpr std::chrono::seconds REPEAT_AFTER{900};

} // namespace

bool ScheduleReportState::claim(const std::string& payload, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (in_flight_ == payload) {
        return false;
    }
    if (last_delivered_ == payload &&
        std::chrono::duration_cast<std::chrono::seconds>(now - last_delivered_at_) < REPEAT_AFTER) {
        return false;
    }
    in_flight_ = payload;
    return true;
}

void ScheduleReportState::finish(const std::string& payload, bool delivered,
                                 std::chrono::steady_clock::time_point published) {
    std::lock_guard lock(mutex_);
    if (delivered) {
        last_delivered_ = payload;
        last_delivered_at_ = published;
    }
    if (in_flight_ == payload) {
        in_flight_.reset();
    }
}

std::shared_ptr<ScheduleParts> make_schedule_parts(std::shared_ptr<const Clock> clock, const date::time_zone* zone) {
    auto parts = std::make_shared<ScheduleParts>();
    parts->clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
    parts->zone = zone != nullptr ? zone : &machine_time_zone();
    return parts;
}

} // namespace hoardline
