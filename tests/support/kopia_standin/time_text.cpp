/*
 * Turns timespec values into UTC text and back, and supplies a clock that the environment can
 * shift. clock_now adds the offset parsed by clock_offset_seconds, while clock_offset_problem
 * parses the same variable just to report a bad value. parse_rfc3339 reads back what rfc3339
 * writes, and display_time builds on it for local text. The offset is read from the environment at
 * each call, so nothing is cached.
 */
#include "support/kopia_standin/time_text.hpp"

#include "support/kopia_standin/layout.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace hoardline::kopia_standin {
namespace {

// Unset or empty counts as 0; nullopt is kept for text that is not a number, so callers can tell
// the two apart.
std::optional<long long> clock_offset_seconds() {
    const char* text = std::getenv(std::string(layout::CLOCK_OFFSET_ENV).c_str());
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    std::string_view view(text);
    long long seconds = 0;
    auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), seconds);
    // from_chars stops at the first character it cannot use, so "10s" is refused for its leftover
    // and "+5" for its error.
    if (error != std::errc() || end != view.data() + view.size()) {
        return std::nullopt;
    }
    return seconds;
}

} // namespace

std::string rfc3339(const timespec& time) {
    std::tm parts{};
    gmtime_r(&time.tv_sec, &parts);
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
                                   parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    if (time.tv_nsec != 0) {
        // Padding to nine digits keeps the leading zeros: 50000000 ns becomes "050000000", then
        // "05".
        std::string fraction = fmt::format("{:09}", time.tv_nsec);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + "Z";
}

std::string rfc3339_now() {
    return rfc3339(clock_now());
}

std::optional<timespec> parse_rfc3339(std::string_view text) {
    std::tm parts{};
    int consumed = 0;
    std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(static_cast<std::size_t>(consumed));
    long nanos = 0;
    if (rest.starts_with('.')) {
        std::size_t digits = 0;
        for (rest.remove_prefix(1); digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits) {
            nanos = nanos * 10 + (rest[digits] - '0');
        }
        if (digits == 0 || digits > 9) {
            return std::nullopt;
        }
        // Scales the digits to nanoseconds: ".5" is one digit, so 5 is multiplied by ten eight
        // times to give 500000000.
        for (std::size_t i = digits; i < 9; ++i) {
            nanos *= 10;
        }
        rest.remove_prefix(digits);
    }
    if (rest != "Z") {
        return std::nullopt;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the fields as UTC; mktime would apply the local zone.
    return timespec{timegm(&parts), nanos};
}

timespec clock_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // A malformed offset moves nothing here; clock_offset_problem is what reports it.
    now.tv_sec += static_cast<time_t>(clock_offset_seconds().value_or(0));
    return now;
}

std::optional<std::string> clock_offset_problem() {
    if (clock_offset_seconds()) {
        return std::nullopt;
    }
    return fmt::format("{} must be a whole number of seconds", layout::CLOCK_OFFSET_ENV);
}

bool time_before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Borrowing needs no special case: from 10.9 to 12.1 is 2 s plus -0.8 s, so 1.2.
double seconds_between(const timespec& earlier, const timespec& later) {
    return static_cast<double>(later.tv_sec - earlier.tv_sec) +
           static_cast<double>(later.tv_nsec - earlier.tv_nsec) / 1e9;
}

std::string display_time(std::string_view rfc3339_text) {
    auto time = parse_rfc3339(rfc3339_text);
    if (!time) {
        return std::string(rfc3339_text);
    }
    std::tm local{};
    ::localtime_r(&time->tv_sec, &local);
    char text[64];
    std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local);
    return std::string(text, size);
}

} // namespace hoardline::kopia_standin
