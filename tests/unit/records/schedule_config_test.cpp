#include "records/schedule_config.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

struct ScheduleCase {
    const char* name;
    std::string text;
    std::vector<std::string> times;
    std::uint32_t interval_days = 0;
    std::string error; // empty when the text reads
};

void PrintTo(const ScheduleCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadScheduleConfig : public testing::TestWithParam<ScheduleCase> {};

TEST_P(ReadScheduleConfig, ReadsOrFails) {
    const ScheduleCase& c = GetParam();
    Result<ScheduleConfig> read = deserialize_schedule_config(c.text);
    if (!c.error.empty()) {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), c.error);
        return;
    }
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->times, c.times);
    EXPECT_EQ(read->interval_days, c.interval_days);
}

const std::vector<std::string> TWICE_A_DAY = {"08:00", "20:30"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadScheduleConfig,
    testing::Values(
        ScheduleCase{"TwoTimesEverySecondDay", R"({"times":["08:00","20:30"],"intervalDays":2})", TWICE_A_DAY, 2},
        ScheduleCase{"WhiteSpaceAndLineBreaks", " \n{ \"times\" : [\"08:00\",\r\n\"20:30\"],\t\"intervalDays\": 2 }\n",
                     TWICE_A_DAY, 2},
        ScheduleCase{"KeysInOtherOrder", R"({"intervalDays":2,"times":["08:00","20:30"]})", TWICE_A_DAY, 2},
        ScheduleCase{"ZeroDaysReads", R"({"times":["08:00"],"intervalDays":0})", {"08:00"}, 0},
        ScheduleCase{"NoTimesReads", R"({"times":[],"intervalDays":1})", {}, 1},
        ScheduleCase{"AnyTextIsATime", R"({"times":["25:99",""],"intervalDays":1})", {"25:99", ""}, 1},
        ScheduleCase{"LargestInterval", R"({"times":[],"intervalDays":4294967295})", {}, 4294967295U},
        ScheduleCase{
            "ExtraKeyIgnored", R"({"times":["08:00"],"intervalDays":1,"timeZone":"Europe/Berlin"})", {"08:00"}, 1},
        ScheduleCase{"Positional", R"([["08:00","20:30"],2])", TWICE_A_DAY, 2},
        ScheduleCase{"MissingIntervalDays", R"({"times":["08:00"]})", {}, 0, "missing field `intervalDays`"},
        ScheduleCase{"MissingTimesNamedFirst", "{}", {}, 0, "missing field `times`"},
        ScheduleCase{"FractionalDays",
                     R"({"times":[],"intervalDays":1.5})",
                     {},
                     0,
                     "invalid type: floating point, expected u32"},
        ScheduleCase{"NegativeDays",
                     R"({"times":[],"intervalDays":-1})",
                     {},
                     0,
                     "invalid value: negative integer, expected u32"},
        ScheduleCase{"DaysBeyondU32",
                     R"({"times":[],"intervalDays":4294967296})",
                     {},
                     0,
                     "invalid value: integer out of range, expected u32"},
        ScheduleCase{"DaysAsText", R"({"times":[],"intervalDays":"2"})", {}, 0, "invalid type: string, expected u32"},
        ScheduleCase{
            "NullTimes", R"({"times":null,"intervalDays":2})", {}, 0, "invalid type: null, expected a sequence"},
        ScheduleCase{
            "TimeAsNumber", R"({"times":[800],"intervalDays":2})", {}, 0, "invalid type: integer, expected a string"},
        ScheduleCase{"RepeatedKey",
                     R"({"times":[],"times":[],"intervalDays":2})",
                     {},
                     0,
                     "duplicate field `times` at line 1 column 19"},
        ScheduleCase{
            "TrailingText", R"({"times":[],"intervalDays":2} x)", {}, 0, "trailing characters at line 1 column 31"},
        ScheduleCase{"LegacyWord", "daily", {}, 0, "invalid literal at line 1 column 1"},
        ScheduleCase{"NotAnObject", "7", {}, 0, "invalid type: integer, expected struct ScheduleConfig"},
        ScheduleCase{
            "PositionalTooShort", R"([[]])", {}, 0, "invalid length 1, expected struct ScheduleConfig with 2 elements"},
        ScheduleCase{"PositionalTooLong", R"([[],1,2])", {}, 0, "invalid length 3, expected fewer elements in array"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
