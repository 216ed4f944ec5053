/*
 * Tests two halves of schedule reporting: the state that decides whether a list may be sent now,
 * and the functions that turn a profile into a report. A sender calls claim() before sending and
 * finish() with the outcome afterwards, both keyed by workspace and list text. The conversion
 * tests feed profiles with JSON, preset, cron and unusable schedules to the file variant, and show
 * that the database variant accepts fewer forms.
 */
#include "profiles/schedule_parts.hpp"
#include "profiles/schedule_reports.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

using namespace std::chrono_literals;

// The time point is an argument to each call, so the 900-second window is stepped through without
// waiting.
TEST(ScheduleReportState, SendsAListOnceAtATimeAndNotAgainWithin900Seconds) {
    ScheduleReportState state;
    const std::string W = "ann@example.com::service:1";
    const std::chrono::steady_clock::time_point t0{};
    ASSERT_TRUE(state.claim(W, "A", t0));
    EXPECT_FALSE(state.claim(W, "A", t0 + 1s)) << "in flight";
    // A is still in flight here, so one workspace can have two different lists under way together.
    EXPECT_TRUE(state.claim(W, "B", t0 + 1s)) << "a changed list goes at once";
    // Ends the claim on A and leaves the one on B untouched, which the next expectation relies on.
    state.finish(W, "A", true, t0);
    EXPECT_FALSE(state.claim(W, "B", t0 + 2s)) << "B is still in flight";
    // A failed delivery releases the claim without starting the 900-second wait.
    state.finish(W, "B", false, t0 + 1s);
    EXPECT_TRUE(state.claim(W, "B", t0 + 3s)) << "a failed list is sent again at once";
    state.finish(W, "B", true, t0 + 3s);
    // Only the last delivered list counts as recent.
    EXPECT_TRUE(state.claim(W, "A", t0 + 4s));
    // The wait counts from the time given here, t0 + 4s. A claim at t0 + 903s is refused and one
    // at t0 + 904s is granted, so the limit itself already counts as elapsed.
    state.finish(W, "A", true, t0 + 4s);
    EXPECT_FALSE(state.claim(W, "A", t0 + 4s + 899s));
    EXPECT_TRUE(state.claim(W, "A", t0 + 4s + 900s));
}

// Each workspace of the account has a list of its own; taking turns, they do not undo each other's delivery.
TEST(ScheduleReportState, HoldsTheLastDeliveryOfEachWorkspace) {
    ScheduleReportState state;
    const std::string personal = "ann@example.com::service:1";
    const std::string team = "ann@example.com::service:2";
    const std::chrono::steady_clock::time_point t0{};
    ASSERT_TRUE(state.claim(personal, "[personal]", t0));
    state.finish(personal, "[personal]", true, t0);
    ASSERT_TRUE(state.claim(team, "[team]", t0 + 60s));
    state.finish(team, "[team]", true, t0 + 60s);
    // The team delivery at 60s came in between. With one slot shared by both workspaces it would
    // have replaced the personal entry, and this claim would be granted.
    EXPECT_FALSE(state.claim(personal, "[personal]", t0 + 120s)) << "sent again a minute later";
    EXPECT_FALSE(state.claim(team, "[team]", t0 + 180s)) << "sent again a minute later";
    // Exactly 900 seconds after the personal delivery at t0; the later team delivery does not
    // extend the wait.
    EXPECT_TRUE(state.claim(personal, "[personal]", t0 + 900s));
}

// A schedule text with the times and interval its report should carry. When times is empty no
// report is expected, and interval_days is then not compared.
struct ReportCase {
    const char* name;
    std::optional<std::string> schedule;
    std::optional<std::vector<std::string>> times; // none: not reported
    std::uint32_t interval_days;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class FileScheduleReport : public testing::TestWithParam<ReportCase> {};

TEST_P(FileScheduleReport, ReportsTheTimesTheScheduleStandsFor) {
    const ReportCase& c = GetParam();
    // Disabled and in the middle of retrying, with values unlike the defaults, so the checks below
    // show that these fields are carried over from the plan and that a disabled profile is still
    // reported.
    BackupProfile profile{.id = "p1",
                          .plan = {.schedule = c.schedule,
                                   .enabled = false,
                                   .next_run = "2026-06-01T10:00:00+00:00",
                                   .retry_count = 2,
                                   .schedule_state = "retrying"}};
    auto report = file_schedule_report(profile);
    // Must be fatal: past this point both sides are present or both are absent, so the early
    // return covers the absent case and the dereferences below are valid.
    ASSERT_EQ(report.has_value(), c.times.has_value());
    if (!report) {
        return;
    }
    EXPECT_EQ(report->times, *c.times);
    EXPECT_EQ(report->interval_days, c.interval_days);
    EXPECT_EQ(report->profile_kind, ScheduleProfileKind::File);
    EXPECT_EQ(report->next_run_at, profile.plan.next_run);
    EXPECT_EQ(report->retry_count, 2u);
    EXPECT_EQ(report->state, "retrying");
    EXPECT_FALSE(report->enabled);
}

// Builds "00:00" to "23:00" in ascending order. Hours below ten get a leading zero, so 7 gives
// "07:00" and 10 gives "10:00"; the comparison is on exact text and order.
std::vector<std::string> every_hour() {
    std::vector<std::string> out;
    out.reserve(24);
    for (int h = 0; h < 24; ++h) {
        out.push_back((h < 10 ? "0" : "") + std::to_string(h) + ":00");
    }
    return out;
}

// Presets expand to clock times and an interval: "weekly" is midnight every 7 days, "every_6h"
// four times with an interval of 1. An interval of 0 in JSON is passed through unchanged. A cron
// text still produces a report, with an empty list of times, whereas broken JSON, blanks and a
// missing schedule produce none.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileScheduleReport,
    testing::Values(ReportCase{"Json", std::string(R"({"times":["08:00","20:30"],"intervalDays":2})"),
                               std::vector<std::string>{"08:00", "20:30"}, 2},
                    ReportCase{"JsonIntervalZero", std::string(R"({"times":["08:00"],"intervalDays":0})"),
                               std::vector<std::string>{"08:00"}, 0},
                    ReportCase{"Hourly", std::string("hourly"), every_hour(), 1},
                    ReportCase{"DailyWithSpaces", std::string("  daily "), std::vector<std::string>{"00:00"}, 1},
                    ReportCase{"Weekly", std::string("weekly"), std::vector<std::string>{"00:00"}, 7},
                    ReportCase{"EverySixHours", std::string("every_6h"),
                               std::vector<std::string>{"00:00", "06:00", "12:00", "18:00"}, 1},
                    ReportCase{"Cron", std::string("0 3 * * *"), std::vector<std::string>{}, 1},
                    ReportCase{"UnreadableJson", std::string("{times"), std::nullopt, 0},
                    ReportCase{"Blank", std::string("  "), std::nullopt, 0},
                    ReportCase{"None", std::nullopt, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatabaseScheduleReport, OnlyTheJsonFormIsReported) {
    DatabaseProfile profile{.id = "d1", .plan = {.schedule = std::string("daily"), .schedule_state = "scheduled"}};
    // The same "daily" gives a file profile a report with 00:00; for a database profile it gives
    // no report at all.
    EXPECT_FALSE(database_schedule_report(profile));
    profile.plan.schedule = R"({"times":["02:00"],"intervalDays":7})";
    auto report = database_schedule_report(profile);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->profile_kind, ScheduleProfileKind::Database);
    EXPECT_EQ(report->interval_days, 7u);
}

} // namespace
} // namespace hoardline
