/*
 * Computes when a stored schedule text next falls due. next_scheduled_run takes text that begins
 * with '{' as a JSON configuration and passes it to next_local_occurrence; other text goes through
 * the preset words to CronSchedule. Both ways work on the wall clock of the given zone and end in
 * UTC text, and an unusable schedule gives no value instead of an error.
 */
#include "profiles/next_run.hpp"

#include "common/time.hpp"
#include "profiles/cron_schedule.hpp"

#include <array>
#include <limits>
#include <utility>

namespace hoardline {
namespace {

using namespace std::chrono;

// Counts today as the first candidate, so an interval of 7 days reaches 56 days ahead.
constexpr int CANDIDATE_DAYS = 9;
// Far beyond any interval the page allows, well inside what the calendar can hold.
constexpr std::int64_t FARTHEST_DAY_OFFSET = 3'000'000;

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> PRESETS{{
    {"hourly", "0 * * * *"},
    {"daily", "0 0 * * *"},
    {"weekly", "0 0 * * 0"},
    {"every_6h", "0 */6 * * *"},
}};

// Digits with an optional leading '+', at least one digit, fitting 32 bits.
std::optional<std::uint32_t> read_unsigned(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value never gets near overflow, however long the
        // text is.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::optional<std::vector<sys_seconds>> local_times_on_date(date::year_month_day day, std::uint32_t hour,
                                                            std::uint32_t minute, const date::time_zone& zone) {
    if (hour > 23 || minute > 59) {
        return std::nullopt;
    }
    const date::local_seconds wall = date::local_days{day} + hours{hour} + minutes{minute};
    const date::local_info info = zone.get_info(wall);
    // An empty list, unlike no value, means that the hour and minute are valid but the clock skips
    // them on this day.
    if (info.result == date::local_info::nonexistent) {
        return std::vector<sys_seconds>{};
    }
    // For a repeated time the first period is the one before the clocks went back: the earlier instant.
    return std::vector<sys_seconds>{sys_seconds{wall.time_since_epoch() - info.first.offset}};
}

std::optional<std::string> next_local_occurrence(const ScheduleConfig& config, system_clock::time_point now,
                                                 const date::time_zone& zone) {
    const date::local_days today = floor<date::days>(zone.to_local(floor<seconds>(now)));
    std::optional<sys_seconds> best;
    for (const std::string& entry : config.times) {
        const auto colon = entry.find(':');
        // Entries such as "0930" or "09:30:00" are passed over and the other times still count.
        if (colon == std::string::npos || entry.find(':', colon + 1) != std::string::npos) {
            continue;
        }
        const auto hour = read_unsigned(std::string_view(entry).substr(0, colon));
        const auto minute = read_unsigned(std::string_view(entry).substr(colon + 1));
        // Ends the whole search, even when an earlier entry already gave a time: "09:00" followed
        // by "25:00" yields nothing.
        if (!hour || !minute || *hour > 23 || *minute > 59) {
            return std::nullopt;
        }
        std::optional<sys_seconds> candidate;
        // Stops at the first day whose instant is still ahead. With an interval of 7 and the time
        // 09:00, asked at 10:00, today's has passed and the one seven days on is taken. Days are
        // counted from today, not from a stored start.
        for (std::int64_t k = 0; k < CANDIDATE_DAYS && !candidate; ++k) {
            const std::int64_t offset = k * static_cast<std::int64_t>(config.interval_days);
            // Checked in 64 bits before the narrowing to int below. Later offsets are only larger,
            // so the loop can end here.
            if (offset > FARTHEST_DAY_OFFSET) {
                break;
            }
            const date::year_month_day day{today + date::days{static_cast<int>(offset)}};
            auto instants = local_times_on_date(day, *hour, *minute, zone);
            if (instants && !instants->empty() && instants->front() > now) {
                candidate = instants->front();
            }
        }
        // The earliest over all entries wins, so the order of the configured times does not
        // matter.
        if (candidate && (!best || *candidate < *best)) {
            best = candidate;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return format_rfc3339_utc(*best);
}

std::optional<std::string_view> preset_cron_text(std::string_view word) {
    for (const auto& [name, cron] : PRESETS) {
        if (word == name) {
            return cron;
        }
    }
    return std::nullopt;
}

std::optional<std::string> next_scheduled_run(std::optional<std::string_view> schedule, system_clock::time_point now,
                                              const date::time_zone& zone) {
    if (!schedule || schedule->empty()) {
        return std::nullopt;
    }
    if (schedule->starts_with('{')) {
        auto config = deserialize_schedule_config(*schedule);
        // An interval of 0 would make all nine candidates the same day.
        if (!config || config->times.empty() || config->interval_days == 0) {
            return std::nullopt;
        }
        return next_local_occurrence(*config, now, zone);
    }
    // A word that is no preset is tried as cron text itself. "Daily" thus becomes a single field,
    // which the parser refuses.
    const std::string_view cron_text = preset_cron_text(*schedule).value_or(*schedule);
    auto cron = CronSchedule::parse(cron_text);
    if (!cron) {
        return std::nullopt;
    }
    auto next = cron->next_after(now, zone);
    if (!next) {
        return std::nullopt;
    }
    return format_rfc3339_utc(*next);
}

} // namespace hoardline
