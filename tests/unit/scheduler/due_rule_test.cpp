/*
 * Checks is_due with a table of profile plans against one fixed reference time. An enabled plan is
 * due when its deciding time is at or before the reference: retry_at while it is retrying,
 * next_run in the other states tried here. Without a deciding time, or with a next_run that cannot
 * be read, it is not due.
 */
#include "common/time.hpp"
#include "scheduler/scheduler_tick.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

// Plans name only the fields that matter, and the others keep their defaults; leaving out next_run
// gives a profile without one.
struct DueCase {
    const char* name;
    ProfilePlan plan;
    bool due;
};

void PrintTo(const DueCase& c, std::ostream* os) {
    *os << c.name;
}

// The times in the table are placed around this one, so changing it changes their answers.
constexpr const char* REFERENCE = "2026-06-01T10:00:00Z";

class DueRule : public testing::TestWithParam<DueCase> {};

TEST_P(DueRule, ComparesTheDueTimeWithTheReference) {
    EXPECT_EQ(is_due(GetParam().plan, *parse_rfc3339(REFERENCE)), GetParam().due);
}

// Equality counts as due, while one nanosecond later does not, so fractions must survive parsing.
// 11:30+02:00 is 09:30 UTC and therefore due, although its clock digits read later than 10:00.
INSTANTIATE_TEST_SUITE_P(
    Cases, DueRule,
    testing::Values(
        DueCase{"NextRunPassed",
                {.enabled = true, .next_run = "2026-06-01T09:59:59+00:00", .schedule_state = "scheduled"},
                true},
        DueCase{"NextRunExactlyNow",
                {.enabled = true, .next_run = "2026-06-01 10:00:00Z", .schedule_state = "scheduled"},
                true},
        DueCase{"NextRunANanosecondLater",
                {.enabled = true, .next_run = "2026-06-01T10:00:00.000000001Z", .schedule_state = "scheduled"},
                false},
        DueCase{"OffsetIsHonoured",
                {.enabled = true, .next_run = "2026-06-01T11:30:00+02:00", .schedule_state = "scheduled"},
                true},
        DueCase{
            "Disabled", {.enabled = false, .next_run = "2026-01-01T00:00:00Z", .schedule_state = "scheduled"}, false},
        DueCase{"NoNextRun", {.enabled = true, .schedule_state = "scheduled"}, false},
        DueCase{"UnreadableNextRun", {.enabled = true, .next_run = "soon", .schedule_state = "scheduled"}, false},
        DueCase{"RetryingGoesByItsRetryTime",
                {.enabled = true,
                 .next_run = "2026-06-01T09:00:00Z",
                 .retry_at = "2026-06-01T10:05:00Z",
                 .schedule_state = "retrying"},
                false},
        DueCase{"RetryingDueAtItsRetryTime",
                {.enabled = true,
                 .next_run = "2026-06-02T09:00:00Z",
                 .retry_at = "2026-06-01T09:55:00Z",
                 .schedule_state = "retrying"},
                true},
        DueCase{"RetryingWithoutRetryTimeNeverRuns",
                {.enabled = true, .next_run = "2026-06-01T09:00:00Z", .schedule_state = "retrying"},
                false},
        DueCase{"NeedsAttentionGoesByItsNextRun",
                {.enabled = true, .next_run = "2026-06-01T09:00:00Z", .schedule_state = "needs_attention"},
                true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
