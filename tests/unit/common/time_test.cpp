/*
 * Checks the RFC 3339 functions mostly by round trip. The case table parses a text, writes the
 * instant back in UTC and compares strings, so a wrong instant and a wrong failure message show up
 * in the same comparison. The two tests after it build their instants with the same parser or from
 * the clock, format them for a named or the local zone, and parse the result again. A parser error
 * can therefore surface in the formatter tests too.
 */
#include "common/time.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

using std::chrono::system_clock;

struct TimeCase {
    const char* name;
    std::string text;
    std::string expected; // the instant written back in UTC, or the failure text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `TimeCase`.
void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.name;
}

// Folds both outcomes into one string: "2026-03-01T12:15:42+02:00" gives
// "2026-03-01T10:15:42+00:00", while a text that fails gives its error message.
std::string parsed_time(std::string_view text) {
    Result<system_clock::time_point> parsed = parse_rfc3339(text);
    return parsed ? format_rfc3339_utc(*parsed) : parsed.error().message();
}

// The parameterized tests register as `Cases/Rfc3339`, so the plain tests below can use the suite
// name `Rfc3339` with another fixture class.
class Rfc3339 : public testing::TestWithParam<TimeCase> {};

TEST_P(Rfc3339, ParsesToUtcOrFails) {
    EXPECT_EQ(parsed_time(GetParam().text), GetParam().expected);
}

// Stands alone when the form is wrong, which includes an offset hour of 24; a suffix follows when
// the form is right but the date, time or range is not.
const std::string INVALID = "invalid RFC 3339 date-time";

// Fractions come back in groups of three digits: .5 as .500, .1234567 as .123456700, and zero is
// left out. The nine-digit cases need a clock with nanosecond ticks; in 64 bits that reaches back
// to 1677, so the year 1500 fails. A quarter second past 23:59:59 in 1969 is -0.75 s, which has to
// round down to -1 s to leave .250.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rfc3339,
    testing::Values(
        TimeCase{"UtcWithZ", "2026-03-01T10:15:42Z", "2026-03-01T10:15:42+00:00"},
        TimeCase{"LowerCaseSeparators", "2026-03-01t10:15:42z", "2026-03-01T10:15:42+00:00"},
        TimeCase{"SpaceSeparator", "2026-03-01 10:15:42+00:00", "2026-03-01T10:15:42+00:00"},
        TimeCase{"PositiveOffset", "2026-03-01T12:15:42+02:00", "2026-03-01T10:15:42+00:00"},
        TimeCase{"NegativeHalfHourOffset", "2026-03-01T00:15:42-01:30", "2026-03-01T01:45:42+00:00"},
        TimeCase{"UnknownLocalOffset", "2026-03-01T10:15:42-00:00", "2026-03-01T10:15:42+00:00"},
        TimeCase{"OffsetCrossesTheYear", "2025-12-31T23:30:00-01:00", "2026-01-01T00:30:00+00:00"},
        TimeCase{"LeapDay", "2024-02-29T23:59:59Z", "2024-02-29T23:59:59+00:00"},
        TimeCase{"Milliseconds", "2026-03-01T10:15:42.5Z", "2026-03-01T10:15:42.500+00:00"},
        TimeCase{"Microseconds", "2026-03-01T10:15:42.000001Z", "2026-03-01T10:15:42.000001+00:00"},
        TimeCase{"HundredNanoseconds", "2026-03-01T10:15:42.1234567+00:00", "2026-03-01T10:15:42.123456700+00:00"},
        TimeCase{"Nanoseconds", "2026-03-01T10:15:42.123456789Z", "2026-03-01T10:15:42.123456789+00:00"},
        TimeCase{"DigitsBeyondNanosecondsDropped", "2026-03-01T10:15:42.0000000009Z", "2026-03-01T10:15:42+00:00"},
        TimeCase{"ZeroFractionLeftOut", "2026-03-01T10:15:42.000Z", "2026-03-01T10:15:42+00:00"},
        TimeCase{"BeforeTheEpoch", "1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59.250+00:00"},
        TimeCase{"NotALeapYear", "2023-02-29T00:00:00Z", INVALID + ": no such date"},
        TimeCase{"DayThirtyOneOfApril", "2026-04-31T00:00:00Z", INVALID + ": no such date"},
        TimeCase{"MonthThirteen", "2026-13-01T00:00:00Z", INVALID + ": no such date"},
        TimeCase{"DayZero", "2026-01-00T00:00:00Z", INVALID + ": no such date"},
        TimeCase{"Hour24", "2026-01-01T24:00:00Z", INVALID + ": no such time of day"},
        TimeCase{"Minute60", "2026-01-01T23:60:00Z", INVALID + ": no such time of day"},
        TimeCase{"LeapSecond", "2026-12-31T23:59:60Z", INVALID + ": no such time of day"},
        TimeCase{"OutsideTheClock", "1500-01-01T00:00:00Z", INVALID + ": outside the clock's range"},
        TimeCase{"NoOffset", "2026-03-01T10:15:42", INVALID},
        TimeCase{"OffsetWithoutMinutes", "2026-03-01T10:15:42+02", INVALID},
        TimeCase{"OffsetHour24", "2026-03-01T10:15:42+24:00", INVALID},
        TimeCase{"EmptyFraction", "2026-03-01T10:15:42.Z", INVALID},
        TimeCase{"TrailingSpace", "2026-03-01T10:15:42Z ", INVALID},
        TimeCase{"OneDigitMonth", "2026-3-01T10:15:42Z", INVALID}, TimeCase{"DateOnly", "2026-03-01", INVALID},
        TimeCase{"Empty", "", INVALID}),
    [](const auto& info) { return std::string(info.param.name); });

// For texts that are known to parse: it takes the value without looking for an error first.
system_clock::time_point instant(std::string_view text) {
    return parse_rfc3339(text).value();
}

TEST(Rfc3339, NamedZonesUseTheirOffsetAtThatInstant) {
    struct ZoneCase {
        const char* zone;
        const char* utc;
        const char* expected;
    };
    // Berlin appears twice because its offset depends on the instant, +02:00 in July and +01:00 in
    // January. At -03:30, 02:00 UTC falls on the day before, at 22:30.
    const ZoneCase cases[] = {
        {"Europe/Berlin", "2026-07-01T10:00:00Z", "2026-07-01T12:00:00+02:00"},
        {"Europe/Berlin", "2026-01-15T10:00:00.25Z", "2026-01-15T11:00:00.250+01:00"},
        {"America/St_Johns", "2026-01-15T02:00:00Z", "2026-01-14T22:30:00-03:30"},
        {"Etc/UTC", "2026-01-15T02:00:00Z", "2026-01-15T02:00:00+00:00"},
    };
    for (const ZoneCase& c : cases) {
        Result<std::string> text = format_rfc3339_in_zone(instant(c.utc), c.zone);
        ASSERT_TRUE(text) << c.zone;
        EXPECT_EQ(*text, c.expected);
        EXPECT_EQ(instant(*text), instant(c.utc));
    }
    // An unknown zone has to fail rather than fall back to UTC.
    EXPECT_FALSE(format_rfc3339_in_zone(instant("2026-01-15T02:00:00Z"), "Nowhere/Atlantis"));
}

TEST(Rfc3339, LocalTextNamesTheSameInstant) {
    // Taken once and compared exactly, so both formatters must keep every digit the clock gives.
    // The machine's zone is not known here, hence no fixed text to expect.
    const system_clock::time_point now = system_clock::now();
    Result<std::string> local = format_rfc3339_local(now);
    ASSERT_TRUE(local) << local.error().message();
    EXPECT_EQ(instant(*local), now);
    EXPECT_EQ(instant(format_rfc3339_utc(now)), now);
}

} // namespace
} // namespace hoardline
