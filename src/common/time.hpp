#pragma once

#include "common/error.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace hoardline {

// An RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)". T, t or a space separate date
// and time; Z or z is UTC; up to nine fraction digits are kept (more are read and dropped). Impossible dates
// and times (2023-02-29, 24:00, second 60) and instants outside what the clock can hold fail.
Result<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// UTC text with the offset written +00:00; the fraction of a second only when it is not zero, with 3, 6 or 9
// digits, the fewest that hold it exactly: "2026-03-01T10:15:42.123456700+00:00".
std::string format_rfc3339_utc(std::chrono::system_clock::time_point time);

// The same form in the machine's time zone, with its offset at that instant ("2026-07-01T12:00:00+02:00").
// Fails when the machine's zone cannot be determined.
Result<std::string> format_rfc3339_local(std::chrono::system_clock::time_point time);

// The same form in a named zone of the time-zone database ("Europe/Berlin"); an unknown name fails.
Result<std::string> format_rfc3339_in_zone(std::chrono::system_clock::time_point time, std::string_view zone_name);

} // namespace hoardline
