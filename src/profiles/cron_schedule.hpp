#pragma once

#include <bitset>
#include <chrono>
#include <date/tz.h>
#include <optional>
#include <string_view>

namespace hoardline {

// A crontab schedule: minute, hour, day of month, month and day of week, with an optional sixth field for
// the year. Each field takes *, numbers, ranges (a-b), lists (a,b), steps (*/n, a-b/n, a/n); months and days
// of the week also by their English three-letter names, in any letter case. Day of week 0 (or 7) is Sunday.
// When both day fields are restricted a day matching either one is taken, as crontab does.
class CronSchedule {
public:
    // None for a text that is not such an expression.
    static std::optional<CronSchedule> parse(std::string_view text);

    // The first matching machine-local minute strictly after `now`, as an instant. A wall-clock time that
    // does not occur (clocks moved forward) is skipped; one that occurs twice counts at its first occurrence.
    // None when nothing matches within the next eight years.
    std::optional<std::chrono::sys_seconds> next_after(std::chrono::system_clock::time_point now,
                                                       const date::time_zone& zone) const;

private:
    std::bitset<60> minutes_;
    std::bitset<24> hours_;
    std::bitset<32> days_of_month_;
    std::bitset<13> months_;
    std::bitset<7> days_of_week_;
    bool day_of_month_restricted_ = false;
    bool day_of_week_restricted_ = false;
    std::optional<std::bitset<10000>> years_;

    bool day_matches(date::year_month_day day) const;
};

} // namespace hoardline
