#include "record_cases.hpp"
#include "records/schedule_config.hpp"

#include <gtest/gtest.h>
#include <tuple>

namespace hoardline {

static auto fields(const ScheduleConfig& c) {
    return std::tie(c.times, c.interval_days);
}

namespace {

using ScheduleCase = test::ReadCase<ScheduleConfig>;

class ReadScheduleConfig : public testing::TestWithParam<ScheduleCase> {};

TEST_P(ReadScheduleConfig, ReadsOrFails) {
    test::expect_read(GetParam(), deserialize_schedule_config);
}

const std::vector<std::string> TWICE_A_DAY = {"08:00", "20:30"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadScheduleConfig,
    testing::Values(
        ScheduleCase{"TwoTimesEverySecondDay", R"({"times":["08:00","20:30"],"intervalDays":2})", {TWICE_A_DAY, 2}},
        ScheduleCase{"WhiteSpaceAndLineBreaks",
                     " \n{ \"times\" : [\"08:00\",\r\n\"20:30\"],\t\"intervalDays\": 2 }\n",
                     {TWICE_A_DAY, 2}},
        ScheduleCase{"KeysInOtherOrder", R"({"intervalDays":2,"times":["08:00","20:30"]})", {TWICE_A_DAY, 2}},
        ScheduleCase{"ZeroDaysReads", R"({"times":["08:00"],"intervalDays":0})", {{"08:00"}, 0}},
        ScheduleCase{"NoTimesReads", R"({"times":[],"intervalDays":1})", {{}, 1}},
        ScheduleCase{"AnyTextIsATime", R"({"times":["25:99",""],"intervalDays":1})", {{"25:99", ""}, 1}},
        ScheduleCase{"LargestInterval", R"({"times":[],"intervalDays":4294967295})", {{}, 4294967295U}},
        ScheduleCase{
            "ExtraKeyIgnored", R"({"times":["08:00"],"intervalDays":1,"timeZone":"Europe/Berlin"})", {{"08:00"}, 1}},
        ScheduleCase{"Positional", R"([["08:00","20:30"],2])", {TWICE_A_DAY, 2}},
        ScheduleCase{"MissingIntervalDays", R"({"times":["08:00"]})", {}, "missing field `intervalDays`"},
        ScheduleCase{"MissingTimesNamedFirst", "{}", {}, "missing field `times`"},
        ScheduleCase{
            "FractionalDays", R"({"times":[],"intervalDays":1.5})", {}, "invalid type: floating point, expected u32"},
        ScheduleCase{
            "NegativeDays", R"({"times":[],"intervalDays":-1})", {}, "invalid value: negative integer, expected u32"},
        ScheduleCase{"DaysBeyondU32",
                     R"({"times":[],"intervalDays":4294967296})",
                     {},
                     "invalid value: integer out of range, expected u32"},
        ScheduleCase{"DaysAsText", R"({"times":[],"intervalDays":"2"})", {}, "invalid type: string, expected u32"},
        ScheduleCase{"NullTimes", R"({"times":null,"intervalDays":2})", {}, "invalid type: null, expected a sequence"},
        ScheduleCase{
            "TimeAsNumber", R"({"times":[800],"intervalDays":2})", {}, "invalid type: integer, expected a string"},
        ScheduleCase{"RepeatedKey",
                     R"({"times":[],"times":[],"intervalDays":2})",
                     {},
                     "duplicate field `times` at line 1 column 19"},
        ScheduleCase{
            "TrailingText", R"({"times":[],"intervalDays":2} x)", {}, "trailing characters at line 1 column 31"},
        ScheduleCase{"LegacyWord", "daily", {}, "invalid literal at line 1 column 1"},
        ScheduleCase{"NotAnObject", "7", {}, "invalid type: integer, expected struct ScheduleConfig"},
        ScheduleCase{
            "PositionalTooShort", R"([[]])", {}, "invalid length 1, expected struct ScheduleConfig with 2 elements"},
        ScheduleCase{"PositionalTooLong", R"([[],1,2])", {}, "invalid length 3, expected fewer elements in array"}),
    test::CaseName());

} // namespace
} // namespace hoardline
