/*
 * Converts between RFC 3339 text and the system clock's time points. Parsing checks the layout
 * first, then the calendar date, the time of day and the clock's range, and only then builds the
 * time point, so each later step can rely on the earlier ones. The three formatters share one
 * writer, which takes a wall-clock time already shifted by its offset; they differ in where the
 * offset comes from. Bad input and failed zone lookups come back as failed results.
 */
#include "common/time.hpp"

#include <cstdint>
#include <date/tz.h>
#include <exception>
#include <limits>

namespace hoardline {
namespace {

using std::chrono::system_clock;
using Nanoseconds = std::chrono::nanoseconds;

constexpr std::string_view INVALID = "invalid RFC 3339 date-time";

// The fixed-width decimal field text[at, at+width), or -1.
int digits_at(std::string_view text, std::size_t at, std::size_t width) {
    // A field that runs past the end fails here, so callers may ask at fixed positions without
    // checking the length first. They ask for four digits at most, which an int holds easily.
    if (at + width > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool char_at(std::string_view text, std::size_t at, std::string_view allowed) {
    return at < text.size() && allowed.find(text[at]) != std::string_view::npos;
}

// Date, time and offset of a moment written with the given offset in minutes.
std::string format_with_offset(std::chrono::sys_time<Nanoseconds> wall, int offset_minutes) {
    // floor rounds towards the past, so the time of day is never negative, even before 1970: one
    // second before the epoch is 23:59:59 on the previous day.
    const auto day = std::chrono::floor<std::chrono::days>(wall);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss<Nanoseconds> clock(wall - day);
    const auto fraction = static_cast<std::int64_t>(clock.subseconds().count());
    std::string fraction_text;
    // The coarsest unit that loses nothing wins: 500'000'000 ns prints as .500, 250'000 ns as
    // .000250 and 1'500 ns as .000001500.
    if (fraction % 1'000'000 == 0 && fraction != 0) {
        fraction_text = fmt::format(".{:03}", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0 && fraction != 0) {
        fraction_text = fmt::format(".{:06}", fraction / 1'000);
    } else if (fraction != 0) {
        fraction_text = fmt::format(".{:09}", fraction);
    }
    const char sign = offset_minutes < 0 ? '-' : '+';
    const int offset = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count(), fraction_text, sign, offset / 60, offset % 60);
}

std::string format_in(const date::time_zone* zone, system_clock::time_point time) {
    const auto instant = std::chrono::time_point_cast<Nanoseconds>(time);
    // The offset is looked up for this very instant, so summer and winter times in one zone each
    // get their own.
    const date::sys_info info = zone->get_info(instant);
    const auto offset = std::chrono::duration_cast<std::chrono::minutes>(info.offset);
    // The sum is no longer a true UTC instant but the local wall-clock time held in the same type,
    // as format_with_offset expects.
    return format_with_offset(instant + info.offset, static_cast<int>(offset.count()));
}

} // namespace

Result<system_clock::time_point> parse_rfc3339(std::string_view text) {
    const int year = digits_at(text, 0, 4);
    const int month = digits_at(text, 5, 2);
    const int day = digits_at(text, 8, 2);
    const int hour = digits_at(text, 11, 2);
    const int minute = digits_at(text, 14, 2);
    const int second = digits_at(text, 17, 2);
    // Digits and separators are both checked at fixed positions; text that is too short shows up
    // as -1 or a missing separator. Ranges are left for later.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || !char_at(text, 4, "-") ||
        !char_at(text, 7, "-") || !char_at(text, 10, "Tt ") || !char_at(text, 13, ":") || !char_at(text, 16, ":")) {
        return fail(std::string(INVALID));
    }
    std::size_t at = 19;
    std::int64_t nanoseconds = 0;
    if (char_at(text, at, ".")) {
        ++at;
        const std::size_t first_digit = at;
        // The first digit is worth 100'000'000 ns, so .5 gives 500'000'000. After nine digits the
        // scale reaches 0, and further digits are consumed without adding anything.
        std::int64_t scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            nanoseconds += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first_digit) {
            return fail(std::string(INVALID));
        }
    }
    int offset_minutes = 0;
    if (char_at(text, at, "Zz")) {
        ++at;
    } else if (char_at(text, at, "+-")) {
        const int offset_hours = digits_at(text, at + 1, 2);
        const int offset_rest = digits_at(text, at + 4, 2);
        if (offset_hours < 0 || offset_rest < 0 || !char_at(text, at + 3, ":") || offset_hours > 23 ||
            offset_rest > 59) {
            return fail(std::string(INVALID));
        }
        // The sign covers hours and minutes together: -03:30 gives -210.
        offset_minutes = (offset_hours * 60 + offset_rest) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return fail(std::string(INVALID));
    }
    // Anything after the offset, even a space, makes the text invalid.
    if (at != text.size()) {
        return fail(std::string(INVALID));
    }

    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // This has to come before the conversion to sys_days below, which needs a real date to give a
    // meaningful day count.
    if (!date.ok()) {
        return failf("{}: no such date", INVALID);
    }
    if (hour > 23 || minute > 59 || second > 59) {
        return failf("{}: no such time of day", INVALID);
    }
    // The offset is subtracted to reach UTC: 12:00 at +02:00 is 43'200 - 7'200 = 36'000 seconds
    // into the day, which is 10:00.
    const std::int64_t seconds =
        static_cast<std::int64_t>(std::chrono::sys_days(date).time_since_epoch().count()) * 86'400 +
        std::int64_t{hour} * 3'600 + std::int64_t{minute} * 60 + second - std::int64_t{offset_minutes} * 60;
    // For a 64-bit nanosecond clock this is 9'223'372'035 seconds. The one second held back leaves
    // room for the fraction added below, so the sum cannot overflow.
    constexpr std::int64_t LIMIT = std::numeric_limits<system_clock::rep>::max() / 1'000'000'000 - 1;
    if (seconds > LIMIT || seconds < -LIMIT) {
        return failf("{}: outside the clock's range", INVALID);
    }
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + Nanoseconds(nanoseconds)));
}

std::string format_rfc3339_utc(system_clock::time_point time) {
    return format_with_offset(std::chrono::time_point_cast<Nanoseconds>(time), 0);
}

Result<std::string> format_rfc3339_local(system_clock::time_point time) {
    // A failed zone lookup throws; callers get a failed result instead.
    try {
        return format_in(date::current_zone(), time);
    } catch (const std::exception&) {
        return fail("The machine's time zone could not be determined");
    }
}

Result<std::string> format_rfc3339_in_zone(system_clock::time_point time, std::string_view zone_name) {
    const date::time_zone* zone = nullptr;
    try {
        zone = date::locate_zone(zone_name);
    } catch (const std::exception&) {
        return fail("Unknown time zone");
    }
    return format_in(zone, time);
}

} // namespace hoardline
