#pragma once

#include "runtime/clock.hpp"

#include <chrono>
#include <date/tz.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace hoardline {

// Which report of schedules is on its way and which one the service accepted last, for each workspace (the
// owner the report is for), so that an unchanged list is sent once at a time and not again within 900 s of its
// delivery, however many workspaces take turns.
class ScheduleReportState {
public:
    // Whether a report of `payload` for `owner` published at `now` should go out; when it should, it is now in
    // flight.
    bool claim(const std::string& owner, const std::string& payload, std::chrono::steady_clock::time_point now);
    // The report of `payload` for `owner` published at `published` has ended.
    void finish(const std::string& owner, const std::string& payload, bool delivered,
                std::chrono::steady_clock::time_point published);

private:
    struct Workspace {
        std::optional<std::string> last_delivered;
        std::chrono::steady_clock::time_point last_delivered_at{};
        std::optional<std::string> in_flight;
    };
    std::mutex mutex_;
    std::map<std::string, Workspace, std::less<>> workspaces_;
};

// What schedules are evaluated with, one per engine (`Engine::schedules`): the clock the scheduler and the
// profile commands read (tests and the test host move one by hand), the zone, and the report state.
struct ScheduleParts {
    std::shared_ptr<const Clock> clock;
    // A zone fixed by a test; none: the machine's zone, read again for each calculation, as it may change while
    // the program runs (a laptop that travels, the user's setting).
    const date::time_zone* fixed_zone = nullptr;
    ScheduleReportState reports;

    std::chrono::system_clock::time_point now() const { return clock->wall_now(); }
    const date::time_zone& zone() const;
};

// The system clock and the machine's zone (none given).
std::shared_ptr<ScheduleParts> make_schedule_parts(std::shared_ptr<const Clock> clock = nullptr,
                                                   const date::time_zone* zone = nullptr);

} // namespace hoardline
