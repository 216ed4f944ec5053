#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline::kopia_standin {

// RFC 3339 in UTC the way the tool's JSON writes times: nanoseconds with trailing zeros dropped, and no
// fraction at all on a whole second ("2024-05-01T10:00:00.5Z", "2024-05-01T10:00:00Z"). Not sortable as text.
std::string rfc3339(const timespec& time);
std::string rfc3339_now();
// Reads "YYYY-MM-DDTHH:MM:SS[.1 to 9 digits]Z".
std::optional<timespec> parse_rfc3339(std::string_view text);
// The way the tool's messages show a time: local time to the second with the zone's abbreviation
// ("2024-05-01 12:00:00 CEST"); a text that is not a time stays as it is.
std::string display_time(std::string_view rfc3339_text);

// The stand-in's clock: the real time moved by HOARDLINE_STANDIN_CLOCK_OFFSET seconds, so a test can play a
// run that happens hours later.
timespec clock_now();
// Nothing when the offset knob is unset or a whole number of seconds, else what is wrong with it.
std::optional<std::string> clock_offset_problem();

// Earlier-than on two times.
bool time_before(const timespec& a, const timespec& b);
double seconds_between(const timespec& earlier, const timespec& later);

} // namespace hoardline::kopia_standin
