// The cron parser, and the next run of what it accepts.
#include "fuzz/fuzz_input.hpp"
#include "profiles/cron_schedule.hpp"

#include <chrono>
#include <cstdlib>
#include <date/tz.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto schedule = hoardline::CronSchedule::parse(hoardline::fuzzing::input_text(data, size));
    if (!schedule) {
        return 0;
    }
    // Looked up once for all inputs. The zone has daylight saving, so local times can be skipped
    // or repeated.
    static const date::time_zone* zone = date::locate_zone("Europe/Berlin");
    const auto now = std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000));
    auto next = schedule->next_after(now, *zone);
    // Having no next run is fine, but one that is found must lie strictly after now.
    if (next && *next <= now) {
        std::abort();
    }
    return 0;
}
