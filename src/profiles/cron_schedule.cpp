/*
 * Turns crontab text into bitsets indexed by value, then searches them for the next instant that
 * matches. parse splits the text at white space and gives each field to read_field, which sets one
 * bit per accepted value. next_after walks forward from the zone's current day, asks day_matches
 * about each date, and tries the set hours and minutes of a matching one in ascending order. Only
 * there is a wall-clock time turned into an instant, so the parsed schedule itself holds no zone.
 */
#include "profiles/cron_schedule.hpp"

#include "common/text.hpp"

#include <array>
#include <charconv>
#include <string>
#include <vector>

namespace hoardline {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 12> MONTH_NAMES{"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> DAY_NAMES{"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
// Today plus eight years of days, 2929 in all. Leap days can lie that far apart: after 29 February
// 2096 the next is in 2104, 2921 days later, because 2100 is not a leap year.
constexpr int SEARCH_DAYS = 366 * 8 + 1;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

struct FieldRange {
    int low;
    int high;
    const std::string_view* names = nullptr; // names[i] stands for low + i… for months, 0… for days
    std::size_t name_count = 0;
    int name_base = 0;
};

// Keeps empty pieces, so "1,,2" gives three and the empty one is refused later by
// read_field_value. The pieces are views into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

// Reads a whole name or a whole number: "5x" and "january" are both refused. The result is not
// checked against the range here; read_field does that.
std::optional<int> read_field_value(std::string_view text, const FieldRange& range) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (range.names != nullptr) {
        const std::string lower = ascii_lowercase(text);
        for (std::size_t i = 0; i < range.name_count; ++i) {
            if (lower == range.names[i]) {
                return range.name_base + static_cast<int>(i);
            }
        }
    }
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Fills `set` (indexed by value) from one field; false when the field is not valid for the range.
template <std::size_t N> bool read_field(std::string_view field, const FieldRange& range, std::bitset<N>& set) {
    for (std::string_view item : split(field, ',')) {
        std::string_view span = item;
        int step = 1;
        if (auto slash = item.find('/'); slash != std::string_view::npos) {
            span = item.substr(0, slash);
            auto read_step = read_field_value(item.substr(slash + 1), FieldRange{1, range.high});
            if (!read_step || *read_step < 1) {
                return false;
            }
            step = *read_step;
        }
        int low = range.low;
        int high = range.high;
        if (span != "*") {
            auto dash = span.find('-');
            auto first = read_field_value(span.substr(0, dash), range);
            if (!first) {
                return false;
            }
            low = *first;
            if (dash != std::string_view::npos) {
                auto last = read_field_value(span.substr(dash + 1), range);
                if (!last) {
                    return false;
                }
                // A start with a step runs on to the end of the range: "5/20" in the minute field
                // gives 5, 25 and 45. A lone number is a range of one value.
                high = *last;
            } else if (step == 1) {
                high = low;
            }
        }
        // Keeps every index inside the bitset, since set() throws beyond its size. Ranges do not
        // wrap: "fri-sun" reads as 5 to 0 and is refused, while "5-7" is accepted.
        if (low < range.low || high > range.high || low > high) {
            return false;
        }
        for (int value = low; value <= high; value += step) {
            set.set(static_cast<std::size_t>(value));
        }
    }
    return true;
}

} // namespace

std::optional<CronSchedule> CronSchedule::parse(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        if (is_space(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !is_space(text[end])) {
            ++end;
        }
        fields.push_back(text.substr(at, end - at));
        at = end;
    }
    if (fields.size() != 5 && fields.size() != 6) {
        return std::nullopt;
    }
    CronSchedule cron;
    // One bit wider than days_of_week_, so that 7 can be read as a day and "5-7" stays an
    // ascending range; it is folded onto Sunday below.
    std::bitset<8> week;
    if (!read_field(fields[0], {0, 59}, cron.minutes_) || !read_field(fields[1], {0, 23}, cron.hours_) ||
        !read_field(fields[2], {1, 31}, cron.days_of_month_) ||
        !read_field(fields[3], {1, 12, MONTH_NAMES.data(), MONTH_NAMES.size(), 1}, cron.months_) ||
        !read_field(fields[4], {0, 7, DAY_NAMES.data(), DAY_NAMES.size(), 0}, week)) {
        return std::nullopt;
    }
    for (std::size_t day = 0; day < 7; ++day) {
        cron.days_of_week_[day] = week[day];
    }
    if (week[7]) {
        cron.days_of_week_.set(0);
    }
    cron.day_of_month_restricted_ = !fields[2].starts_with('*');
    cron.day_of_week_restricted_ = !fields[4].starts_with('*');
    if (fields.size() == 6) {
        cron.years_.emplace();
        if (!read_field(fields[5], {1970, 9999}, *cron.years_)) {
            return std::nullopt;
        }
    }
    return cron;
}

bool CronSchedule::day_matches(date::year_month_day day) const {
    if (!months_[static_cast<unsigned>(day.month())]) {
        return false;
    }
    const int year = static_cast<int>(day.year());
    // The bounds come first because operator[] on a bitset does not check its index. Without a
    // year field any year passes.
    if (years_ && (year < 0 || year >= 10000 || !(*years_)[static_cast<std::size_t>(year)])) {
        return false;
    }
    const bool by_month = days_of_month_[static_cast<unsigned>(day.day())];
    const bool by_week = days_of_week_[date::weekday(day).c_encoding()];
    // "0 0 13 * 5" takes the 13th and also each Friday. With a plain "*" in one field all its bits
    // are set, so the `and` below leaves the decision to the other field.
    if (day_of_month_restricted_ && day_of_week_restricted_) {
        return by_month || by_week;
    }
    return by_month && by_week;
}

std::optional<sys_seconds> CronSchedule::next_after(system_clock::time_point now, const date::time_zone& zone) const {
    const auto local_now = zone.to_local(floor<seconds>(now));
    const auto today = floor<date::days>(local_now);
    for (int offset = 0; offset < SEARCH_DAYS; ++offset) {
        const date::local_days day = today + date::days{offset};
        if (!day_matches(date::year_month_day{day})) {
            continue;
        }
        for (int hour = 0; hour < 24; ++hour) {
            if (!hours_[static_cast<std::size_t>(hour)]) {
                continue;
            }
            for (int minute = 0; minute < 60; ++minute) {
                if (!minutes_[static_cast<std::size_t>(minute)]) {
                    continue;
                }
                const date::local_seconds wall = day + hours{hour} + minutes{minute};
                const date::local_info info = zone.get_info(wall);
                if (info.result == date::local_info::nonexistent) {
                    continue;
                }
                // For a repeated time `first` is the period before the change, which gives the
                // earlier instant: 02:30 going from +02:00 to +01:00 becomes 00:30 UTC.
                const sys_seconds instant{wall.time_since_epoch() - info.first.offset};
                // Drops today's times that have already passed, and a time equal to `now`, so a
                // run due at this moment yields the following one.
                if (instant > now) {
                    return instant;
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace hoardline
