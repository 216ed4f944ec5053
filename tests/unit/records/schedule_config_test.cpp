/*
 * Checks how a schedule, a list of times and an interval in days, is read from JSON text. Each row
 * runs through deserialize_schedule_config and expect_read, which wants either an equal record or
 * a message with the given beginning. The reader judges syntax, types and number range but not
 * whether a schedule makes sense, so callers cannot take a successful read as proof of usable
 * times or a usable interval.
 */
#include "record_cases.hpp"
#include "records/schedule_config.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

using ScheduleCase = record_cases::ReadCase<ScheduleConfig>;

class ReadScheduleConfig : public testing::TestWithParam<ScheduleCase> {};

TEST_P(ReadScheduleConfig, ReadsOrFails) {
    record_cases::expect_read(deserialize_schedule_config(GetParam().text), GetParam().want);
}

// Shared by the rows that give the same schedule in different layouts, so they all have to arrive
// at one identical record.
const std::vector<std::string> TWICE_A_DAY = {"08:00", "20:30"};

// Zero days, an empty list and a time such as "25:99" or "" all read without complaint. The
// interval is an unsigned 32-bit number: 4294967295 fits and 4294967296 is out of range, with no
// wrapping to 0. With both keys absent, `times` is named because fields are checked in record
// order. Neither field is optional, so an array needs exactly two values. White space after the
// object is skipped before trailing text is reported, which puts the stray x at column 31 and not
// the blank at 30.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadScheduleConfig,
    testing::Values(
        ScheduleCase{"TwoTimesEverySecondDay", R"({"times":["08:00","20:30"],"intervalDays":2})",
                     ScheduleConfig{TWICE_A_DAY, 2}},
        ScheduleCase{"WhiteSpaceAndLineBreaks", " \n{ \"times\" : [\"08:00\",\r\n\"20:30\"],\t\"intervalDays\": 2 }\n",
                     ScheduleConfig{TWICE_A_DAY, 2}},
        ScheduleCase{"KeysInOtherOrder", R"({"intervalDays":2,"times":["08:00","20:30"]})",
                     ScheduleConfig{TWICE_A_DAY, 2}},
        ScheduleCase{"ZeroDaysReads", R"({"times":["08:00"],"intervalDays":0})", ScheduleConfig{{"08:00"}, 0}},
        ScheduleCase{"NoTimesReads", R"({"times":[],"intervalDays":1})", ScheduleConfig{{}, 1}},
        ScheduleCase{"AnyTextIsATime", R"({"times":["25:99",""],"intervalDays":1})", ScheduleConfig{{"25:99", ""}, 1}},
        ScheduleCase{"LargestInterval", R"({"times":[],"intervalDays":4294967295})", ScheduleConfig{{}, 4294967295U}},
        ScheduleCase{"ExtraKeyIgnored", R"({"times":["08:00"],"intervalDays":1,"timeZone":"Europe/Berlin"})",
                     ScheduleConfig{{"08:00"}, 1}},
        ScheduleCase{"Positional", R"([["08:00","20:30"],2])", ScheduleConfig{TWICE_A_DAY, 2}},
        ScheduleCase{"MissingIntervalDays", R"({"times":["08:00"]})", std::string("missing field `intervalDays`")},
        ScheduleCase{"MissingTimesNamedFirst", "{}", std::string("missing field `times`")},
        ScheduleCase{"FractionalDays", R"({"times":[],"intervalDays":1.5})",
                     std::string("invalid type: floating point, expected u32")},
        ScheduleCase{"NegativeDays", R"({"times":[],"intervalDays":-1})",
                     std::string("invalid value: negative integer, expected u32")},
        ScheduleCase{"DaysBeyondU32", R"({"times":[],"intervalDays":4294967296})",
                     std::string("invalid value: integer out of range, expected u32")},
        ScheduleCase{"DaysAsText", R"({"times":[],"intervalDays":"2"})",
                     std::string("invalid type: string, expected u32")},
        ScheduleCase{"NullTimes", R"({"times":null,"intervalDays":2})",
                     std::string("invalid type: null, expected a sequence")},
        ScheduleCase{"TimeAsNumber", R"({"times":[800],"intervalDays":2})",
                     std::string("invalid type: integer, expected a string")},
        ScheduleCase{"RepeatedKey", R"({"times":[],"times":[],"intervalDays":2})",
                     std::string("duplicate field `times` at line 1 column 19")},
        ScheduleCase{"TrailingText", R"({"times":[],"intervalDays":2} x)",
                     std::string("trailing characters at line 1 column 31")},
        ScheduleCase{"LegacyWord", "daily", std::string("invalid literal at line 1 column 1")},
        ScheduleCase{"NotAnObject", "7", std::string("invalid type: integer, expected struct ScheduleConfig")},
        ScheduleCase{"PositionalTooShort", R"([[]])",
                     std::string("invalid length 1, expected struct ScheduleConfig with 2 elements")},
        ScheduleCase{"PositionalTooLong", R"([[],1,2])",
                     std::string("invalid length 3, expected fewer elements in array")}),
    record_cases::CaseName{});

} // namespace
} // namespace hoardline
