/*
 * Checks which moment next_scheduled_run picks for a schedule text, a current moment and a time
 * zone. Two tables share one test body: the first holds the JSON form with times of day and an
 * interval in days, the second the preset words and cron expressions. Both include clock changes,
 * where a local time is missing or comes twice. A last test calls local_times_on_date directly, to
 * tell a refused time from one that is merely absent on a date.
 */
#include "common/time.hpp"
#include "profiles/local_zone.hpp"
#include "profiles/next_run.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace hoardline {
namespace {

struct NextRunCase {
    const char* name;
    const char* zone;
    const char* now;
    // Nullopt stands for no schedule at all, tested apart from an empty text.
    std::optional<std::string> schedule;
    // Nullopt means no run is due, whether the schedule is absent, unreadable or has no later
    // date.
    std::optional<std::string> expected;
};

void PrintTo(const NextRunCase& c, std::ostream* os) {
    *os << c.name;
}

// A bad timestamp in a table fails the test here; the epoch is returned only so that the function
// can go on.
std::chrono::system_clock::time_point at(const char* text) {
    auto parsed = parse_rfc3339(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : std::chrono::system_clock::time_point{};
}

// The times go in as they are, so the caller supplies quotes and commas. With "09:00" in quotes
// and an interval of 3 the result is {"times":["09:00"],"intervalDays":3}; an empty text makes an
// empty array.
std::string json(const char* times, unsigned interval) {
    return std::string(R"({"times":[)") + times + R"(],"intervalDays":)" + std::to_string(interval) + "}";
}

class NextScheduledRun : public testing::TestWithParam<NextRunCase> {};

// The result lies strictly after now: at exactly 09:00:00 a 09:00 schedule already moves to the
// next day.
TEST_P(NextScheduledRun, GivesTheFirstOccurrenceAfterNow) {
    const NextRunCase& c = GetParam();
    // Zones are looked up by name because their rules differ. Lord Howe shifts by half an hour, so
    // 02:15 is missing there on 4 October 2026; the run falls on the 5th at 02:15, eleven hours
    // ahead of UTC, which is 15:15 UTC on the 4th.
    const date::time_zone* zone = find_time_zone(c.zone);
    ASSERT_NE(zone, nullptr) << c.zone;
    // Results are compared as text, so the form is pinned too: 09:00 in Berlin on 1 July must read
    // 2026-07-01T07:00:00+00:00, in UTC and not with the local offset.
    EXPECT_EQ(next_scheduled_run(c.schedule, at(c.now), *zone), c.expected);
}

// The interval counts only once today's times have passed: 09:00 every 3 days, asked at 10:00 on 1
// June, gives 4 June, while asked at 08:00 even a 365-day interval gives today. The entry "9:xx"
// spoils the whole schedule, whereas "09:00:00" is dropped and its neighbour still counts. In
// Berlin 02:30 is missing on 29 March 2026, so the run falls on the 30th. On 25 October it comes
// twice and only the first, 00:30 UTC, counts: at 00:45 UTC the answer is already the 26th.
INSTANTIATE_TEST_SUITE_P(
    JsonForm, NextScheduledRun,
    testing::Values(
        NextRunCase{"BeforeTheTimeToday", "UTC", "2026-06-01T08:59:00Z", json(R"("09:00")", 1),
                    "2026-06-01T09:00:00+00:00"},
        NextRunCase{"ExactlyAtTheTimeGoesToTomorrow", "UTC", "2026-06-01T09:00:00Z", json(R"("09:00")", 1),
                    "2026-06-02T09:00:00+00:00"},
        NextRunCase{"AFractionPastTheTime", "UTC", "2026-06-01T09:00:00.5Z", json(R"("09:00")", 1),
                    "2026-06-02T09:00:00+00:00"},
        NextRunCase{"EarliestOfSeveralTimesWhateverTheirOrder", "UTC", "2026-06-01T12:00:00Z",
                    json(R"("22:00","06:30")", 1), "2026-06-01T22:00:00+00:00"},
        NextRunCase{"IntervalOfThreeDaysAfterThePassedTime", "UTC", "2026-06-01T10:00:00Z", json(R"("09:00")", 3),
                    "2026-06-04T09:00:00+00:00"},
        NextRunCase{"IntervalOf365Days", "UTC", "2026-06-01T10:00:00Z", json(R"("09:00")", 365),
                    "2027-06-01T09:00:00+00:00"},
        NextRunCase{"IntervalOf365DaysStillToday", "UTC", "2026-06-01T08:00:00Z", json(R"("09:00")", 365),
                    "2026-06-01T09:00:00+00:00"},
        NextRunCase{"IntervalBeyondTheCalendarGivesNothingLater", "UTC", "2026-06-01T10:00:00Z",
                    json(R"("09:00")", 4294967295U), std::nullopt},
        NextRunCase{"IntervalZero", "UTC", "2026-06-01T08:00:00Z", json(R"("09:00")", 0), std::nullopt},
        NextRunCase{"NoTimes", "UTC", "2026-06-01T08:00:00Z", json("", 1), std::nullopt},
        NextRunCase{"AnUnreadableEntrySpoilsAll", "UTC", "2026-06-01T08:00:00Z", json(R"("09:00","9:xx")", 1),
                    std::nullopt},
        NextRunCase{"ThreePieceEntryIsIgnored", "UTC", "2026-06-01T08:00:00Z", json(R"("09:00:00","09:00")", 1),
                    "2026-06-01T09:00:00+00:00"},
        NextRunCase{"EntryWithoutColonIsIgnored", "UTC", "2026-06-01T08:00:00Z", json(R"("0900")", 1), std::nullopt},
        NextRunCase{"PlusSignBeforeTheHour", "UTC", "2026-06-01T08:00:00Z", json(R"("+9:05")", 1),
                    "2026-06-01T09:05:00+00:00"},
        NextRunCase{"SpaceBeforeTheHour", "UTC", "2026-06-01T08:00:00Z", json(R"(" 9:05")", 1), std::nullopt},
        NextRunCase{"Hour24", "UTC", "2026-06-01T08:00:00Z", json(R"("24:00")", 1), std::nullopt},
        NextRunCase{"Minute60", "UTC", "2026-06-01T08:00:00Z", json(R"("12:60")", 1), std::nullopt},
        NextRunCase{"UnreadableJson", "UTC", "2026-06-01T08:00:00Z", std::string(R"({"times":["09:00"]})"),
                    std::nullopt},
        NextRunCase{"ZoneTwoHoursAheadWritesUtc", "Europe/Berlin", "2026-07-01T05:00:00Z", json(R"("09:00")", 1),
                    "2026-07-01T07:00:00+00:00"},
        NextRunCase{"BerlinSpringGapSkipsTheDay", "Europe/Berlin", "2026-03-28T12:00:00Z", json(R"("02:30")", 1),
                    "2026-03-30T00:30:00+00:00"},
        NextRunCase{"BerlinAutumnOverlapTakesTheFirst", "Europe/Berlin", "2026-10-24T12:00:00Z", json(R"("02:30")", 1),
                    "2026-10-25T00:30:00+00:00"},
        NextRunCase{"BerlinAutumnOverlapNeverTheSecond", "Europe/Berlin", "2026-10-25T00:45:00Z", json(R"("02:30")", 1),
                    "2026-10-26T01:30:00+00:00"},
        NextRunCase{"NewYorkSpringGapSkipsTheDay", "America/New_York", "2026-03-07T12:00:00Z", json(R"("02:30")", 1),
                    "2026-03-09T06:30:00+00:00"},
        NextRunCase{"NewYorkAutumnOverlapTakesTheFirst", "America/New_York", "2026-10-31T12:00:00Z",
                    json(R"("01:30")", 1), "2026-11-01T05:30:00+00:00"},
        NextRunCase{"NewYorkAutumnOverlapNeverTheSecond", "America/New_York", "2026-11-01T05:45:00Z",
                    json(R"("01:30")", 1), "2026-11-02T06:30:00+00:00"},
        NextRunCase{"HalfHourShiftSpringGap", "Australia/Lord_Howe", "2026-10-03T00:00:00Z", json(R"("02:15")", 1),
                    "2026-10-04T15:15:00+00:00"},
        NextRunCase{"HalfHourShiftAutumnOverlap", "Australia/Lord_Howe", "2026-04-04T00:00:00Z", json(R"("01:45")", 1),
                    "2026-04-04T14:45:00+00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// Presets must match exactly, so neither "Daily" nor "daily " counts, and they follow local time:
// daily in Berlin, asked at 10:00 UTC on 1 June, gives 22:00 UTC, the coming midnight there. When
// both cron day fields are restricted, either one is enough: from Monday 1 June, "0 0 1 * 3" runs
// on Wednesday the 3rd and does not wait for 1 July. Both 0 and 7 mean Sunday, a sixth field holds
// the year, and a backward range or a step of zero makes the expression unreadable.
INSTANTIATE_TEST_SUITE_P(
    PresetsAndCron, NextScheduledRun,
    testing::Values(
        NextRunCase{"Absent", "UTC", "2026-06-01T10:00:00Z", std::nullopt, std::nullopt},
        NextRunCase{"Empty", "UTC", "2026-06-01T10:00:00Z", std::string(), std::nullopt},
        NextRunCase{"WhiteSpaceAlone", "UTC", "2026-06-01T10:00:00Z", std::string("   "), std::nullopt},
        NextRunCase{"HourlyAtTheHourGoesToTheNext", "UTC", "2026-06-01T10:00:00Z", std::string("hourly"),
                    "2026-06-01T11:00:00+00:00"},
        NextRunCase{"DailyIsLocalMidnight", "Europe/Berlin", "2026-06-01T10:00:00Z", std::string("daily"),
                    "2026-06-01T22:00:00+00:00"},
        NextRunCase{"WeeklyIsSundayMidnight", "UTC", "2026-06-01T10:00:00Z", std::string("weekly"),
                    "2026-06-07T00:00:00+00:00"},
        NextRunCase{"EverySixHours", "UTC", "2026-06-01T07:00:00Z", std::string("every_6h"),
                    "2026-06-01T12:00:00+00:00"},
        NextRunCase{"PresetInOtherCase", "UTC", "2026-06-01T10:00:00Z", std::string("Daily"), std::nullopt},
        NextRunCase{"PresetWithTrailingSpace", "UTC", "2026-06-01T10:00:00Z", std::string("daily "), std::nullopt},
        NextRunCase{"CronEveryDayAtThree", "UTC", "2026-06-01T10:00:00Z", std::string("0 3 * * *"),
                    "2026-06-02T03:00:00+00:00"},
        NextRunCase{"CronDayOfWeekOneIsMonday", "UTC", "2026-06-01T10:00:00Z", std::string("30 9 * * 1"),
                    "2026-06-08T09:30:00+00:00"},
        NextRunCase{"CronDayOfWeekZeroIsSunday", "UTC", "2026-06-01T10:00:00Z", std::string("0 12 * * 0"),
                    "2026-06-07T12:00:00+00:00"},
        NextRunCase{"CronDayOfWeekSevenIsSunday", "UTC", "2026-06-01T10:00:00Z", std::string("0 12 * * 7"),
                    "2026-06-07T12:00:00+00:00"},
        NextRunCase{"CronNames", "UTC", "2026-06-01T10:00:00Z", std::string("0 12 * jul sun"),
                    "2026-07-05T12:00:00+00:00"},
        NextRunCase{"CronNameRange", "UTC", "2026-06-06T10:00:00Z", std::string("0 8 * * MON-FRI"),
                    "2026-06-08T08:00:00+00:00"},
        NextRunCase{"CronRangeWithStep", "UTC", "2026-06-01T10:20:00Z", std::string("15-45/15 * * * *"),
                    "2026-06-01T10:30:00+00:00"},
        NextRunCase{"CronList", "UTC", "2026-06-01T10:20:00Z", std::string("5,50 * * * *"),
                    "2026-06-01T10:50:00+00:00"},
        NextRunCase{"CronBothDayFieldsEitherMatches", "UTC", "2026-06-01T10:00:00Z", std::string("0 0 1 * 3"),
                    "2026-06-03T00:00:00+00:00"},
        NextRunCase{"CronDayOfMonthAlone", "UTC", "2026-06-01T10:00:00Z", std::string("0 0 13 * *"),
                    "2026-06-13T00:00:00+00:00"},
        NextRunCase{"CronLeapDay", "UTC", "2026-06-01T10:00:00Z", std::string("0 0 29 2 *"),
                    "2028-02-29T00:00:00+00:00"},
        NextRunCase{"CronYearField", "UTC", "2026-06-01T10:00:00Z", std::string("0 0 1 1 * 2030"),
                    "2030-01-01T00:00:00+00:00"},
        NextRunCase{"CronSpringGapSkipsTheDay", "Europe/Berlin", "2026-03-28T12:00:00Z", std::string("30 2 * * *"),
                    "2026-03-30T00:30:00+00:00"},
        NextRunCase{"CronMinuteOutOfRange", "UTC", "2026-06-01T10:00:00Z", std::string("60 * * * *"), std::nullopt},
        NextRunCase{"CronDayOutOfRange", "UTC", "2026-06-01T10:00:00Z", std::string("0 0 32 * *"), std::nullopt},
        NextRunCase{"CronFourFields", "UTC", "2026-06-01T10:00:00Z", std::string("* * * *"), std::nullopt},
        NextRunCase{"CronWords", "UTC", "2026-06-01T10:00:00Z", std::string("a b c d e"), std::nullopt},
        NextRunCase{"CronBackwardRange", "UTC", "2026-06-01T10:00:00Z", std::string("0 5-3 * * *"), std::nullopt},
        NextRunCase{"CronStepZero", "UTC", "2026-06-01T10:00:00Z", std::string("*/0 * * * *"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalTimesOnDate, RefusesAnHourOrMinuteOutOfRange) {
    const date::time_zone& utc = *find_time_zone("UTC");
    const date::year_month_day day{date::year{2026}, date::month{6}, date::day{1}};
    // 24 and 60 are the first values past the range, and they are refused whatever the date or
    // zone.
    EXPECT_FALSE(local_times_on_date(day, 24, 0, utc));
    EXPECT_FALSE(local_times_on_date(day, 0, 60, utc));
    // Berlin clocks jump from 02:00 to 03:00 on this date, so 02:30 is a valid time of day that
    // does not occur.
    auto gap = local_times_on_date(date::year_month_day{date::year{2026}, date::month{3}, date::day{29}}, 2, 30,
                                   *find_time_zone("Europe/Berlin"));
    ASSERT_TRUE(gap);
    // A success with an empty list, unlike the two refusals above, which give no list.
    EXPECT_TRUE(gap->empty());
}

} // namespace
} // namespace hoardline
